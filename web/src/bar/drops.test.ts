import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { attachments, resetAssistant } from '../state/assistant';
import { dispatchIslandAction } from '../state/actions';
import { plugLoops, type Request } from '../state/loops';
import { onDropped } from './drops';

beforeEach(() => resetAssistant());
afterEach(() => useBridge(null));

describe('files dropped on the bar', () => {
  it('are resolved, inspected and attached; a refused one shows why', async () => {
    installFakeBridge()
      .on('resolve_dropped_file', ({ path }) => {
        if (path.includes('id_rsa')) throw `${path} is private (a private key), so Talvex does not read it`;
        return path.replace('/tmp/gone/', '/home/me/Downloads/');
      })
      .on('inspect_dropped_path', ({ path }) => ({ path, name: path.split('/').at(-1)!, is_dir: false, entry_count: 0, entries: [] }));
    await onDropped({ paths: ['/tmp/gone/shot.png', '/home/me/.ssh/id_rsa'] });
    expect(attachments.value.map((a) => [a.path, a.error ?? null])).toEqual([
      ['/home/me/Downloads/shot.png', null],
      ['/home/me/.ssh/id_rsa', '/home/me/.ssh/id_rsa is private (a private key), so Talvex does not read it'],
    ]);
  });

  it('go with the next request, the refused ones left out, and are then cleared', async () => {
    installFakeBridge()
      .on('resolve_dropped_file', ({ path }) => path)
      .on('inspect_dropped_path', ({ path }) => ({ path, name: 'notes', is_dir: true, entry_count: 3, entries: ['a', 'b', 'c'] }));
    await onDropped({ paths: ['/home/me/notes'] });
    attachments.value = [...attachments.value, { path: '/x', name: 'x', isDir: false, entryCount: 0, entries: [], error: 'not a file' }];
    const sent: Request[] = [];
    const unplug = plugLoops({ submit: (r) => void sent.push(r) });
    dispatchIslandAction({ type: 'submit', text: 'summarise these' });
    unplug();
    expect(sent).toEqual([{ text: 'summarise these', attachments: ['/home/me/notes'] }]);
    expect(attachments.value).toEqual([]);
  });
});
