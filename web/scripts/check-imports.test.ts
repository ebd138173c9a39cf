// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script without type declarations
import { check } from './check-imports.mjs';

let root = '';
function tree(files: Record<string, string>): string {
  root = mkdtempSync(join(tmpdir(), 'imports-'));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}
afterEach(() => rmSync(root, { recursive: true, force: true }));

describe('the import floors', () => {
  it.each([
    ['a loop importing the bar', { 'bar/store.ts': '', 'voice/loop.ts': "import { x } from '../bar/store';" }, ['voice/loop.ts imports bar/store.ts, a higher floor']],
    ['a lazy import upward', { 'dashboard/Shell.tsx': '', 'state/x.ts': "const v = () => import('../dashboard/Shell');" }, ['state/x.ts imports dashboard/Shell.tsx, a higher floor']],
    ['a type import upward', { 'app/views.ts': '', 'ui/view.ts': "import type { A } from '../app/views';" }, ['ui/view.ts imports app/views.ts, a higher floor']],
    ['a folder on no floor', { 'misc/x.ts': '' }, ['misc/x.ts: on no floor (add its folder to FLOORS)']],
    ['a test importing anything', { 'bar/store.ts': '', 'state/a.test.ts': "import '../bar/store';" }, []],
    ['a view setting a fact another folder holds', { 'state/a.ts': '', 'bar/v.tsx': "import { shown as s } from '../state/a';\nconst go = () => (s.value = true);" }, ['bar/v.tsx sets shown.value, which state/a.ts holds (call a function of its owner)']],
    ['a count stepped from outside', { 'state/a.ts': '', 'agent/b.ts': "import { n } from '../state/a';\nn.value++;" }, ['agent/b.ts sets n.value, which state/a.ts holds (call a function of its owner)']],
    ['reading, comparing and the owner\'s functions', { 'state/a.ts': '', 'bar/v.tsx': "import { n, setN } from '../state/a';\nif (n.value === 1 || n.value >= 2) setN(n.value + 1);" }, []],
    ['a view setting its own folder\'s model', { 'memory/model.ts': '', 'memory/View.tsx': "import { query } from './model';\nquery.value = 'x';" }, []],
    ['a fact set by its module and by a view beside it', { 'memory/model.ts': "export const q = signal('');\nexport function clear() { q.value = ''; }", 'memory/View.tsx': "import { q } from './model';\nq.value = 'x';" }, ['q.value of memory/model.ts has more than one writer: memory/View.tsx, memory/model.ts']],
    ['a fact set by two modules beside its own', { 'bar/store.ts': 'export const open = signal(false);', 'bar/a.ts': "import { open } from './store';\nopen.value = true;", 'bar/b.tsx': "import { open } from './store';\nopen.value = false;" }, ['open.value of bar/store.ts has more than one writer: bar/a.ts, bar/b.tsx']],
    ['downward and sideways imports', { 'state/a.ts': '', 'agent/b.ts': "import { a } from '../state/a';", 'voice/c.ts': "import { b } from '../agent/b';" }, []],
  ])('%s', (_, files, problems) => {
    expect(check(tree(files))).toEqual(problems);
  });

  it('finds a circle of modules and one of folders on one floor', () => {
    const found = check(
      tree({
        'state/a.ts': "import { b } from './b';",
        'state/b.ts': "export { a } from './a';",
        'agent/x.ts': "import { y } from '../voice/y';",
        'voice/y.ts': "import type { X } from '../agent/x';",
      }),
    );
    expect(found).toEqual([
      'modules in a circle: agent/x.ts, voice/y.ts',
      'modules in a circle: state/a.ts, state/b.ts',
      'folders in a circle: agent/, voice/',
    ]);
  });
});
