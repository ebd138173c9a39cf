import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// The dashboard fetches every section's code ahead of time, so each one's
// stylesheet is in the window whichever section shows. A rule that is not
// held under its own page's root styles the others too: the settings' flex
// `.confirm` once made the characters' closed delete dialog show, empty,
// over the chosen card.
const SHEETS = [
  { file: 'ui/controls.css', root: '.settings-page' },
  { file: 'characters/characters.css', root: '.char-page' },
];

const SRC = join(__dirname, '..');

function selectors(css: string): string[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const out: string[] = [];
  for (const m of plain.matchAll(/([^{}]+)\{/g)) {
    const head = m[1]!.trim();
    if (head.startsWith('@')) continue;
    out.push(...head.split(',').map((s) => s.trim()));
  }
  return out;
}

describe('section stylesheets', () => {
  it.each(SHEETS)('$file styles only inside $root', ({ file, root }) => {
    const found = selectors(readFileSync(join(SRC, file), 'utf8'));
    expect(found.length).toBeGreaterThan(10);
    const loose = found.filter((s) => !(s === root || s.startsWith(`${root} `) || s.startsWith(`${root}.`) || s.startsWith(`${root}:`)));
    expect(loose).toEqual([]);
  });

  // The bar's sheet is in the main bundle, so it is in the dashboard's window
  // too: its root rule's overflow once kept the dashboard from scrolling.
  it('bar.css holds its root rules to the bar route', () => {
    const roots = selectors(readFileSync(join(SRC, 'bar/bar.css'), 'utf8')).filter((s) => /^(html|body)\b/.test(s));
    expect(roots.length).toBeGreaterThan(0);
    expect(roots.filter((s) => !s.includes("body[data-route='desktop-bar']"))).toEqual([]);
  });

  it('reads each selector of a rule list, leaving out at-rules and comments', () => {
    expect(selectors('/* a { */ .x .a,\n.x .b { color: red }\n@media (x) {\n  .x .c { top: 0 }\n}')).toEqual(['.x .a', '.x .b', '.x .c']);
  });
});
