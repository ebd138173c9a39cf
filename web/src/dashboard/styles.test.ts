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

  // Settings and Extensions draw their cards with the settings' sheet, the
  // other sections with theirs: a card looks the same in every section.
  it("draws a settings card as every other section's card", () => {
    const look = (file: string, selector: string) => {
      const css = readFileSync(join(SRC, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
      const rule = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].find((m) => m[1]!.split(',').map((x) => x.trim()).includes(selector));
      expect(rule, `${file}: ${selector}`).toBeDefined();
      const declared = Object.fromEntries(
        rule![2]!.split(';').map((d) => d.split(':').map((x) => x.trim())).filter((d) => d.length === 2 && d[0]) as [string, string][],
      );
      return { background: declared.background, border: declared.border, radius: declared['border-radius'], padding: declared.padding };
    };
    expect(look('ui/controls.css', '.settings-page .card')).toEqual(look('ui/section.css', '.sec-card'));
  });

  // The dashboard of a 1280 screen at scale 2 is about 620 points wide: the
  // characters' list and card side by side ran the card off the window.
  it("folds the characters' two columns into one on a narrow window", () => {
    const css = readFileSync(join(SRC, 'characters/characters.css'), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
    const narrow = [...css.matchAll(/@media \(max-width: (\d+)px\) \{([\s\S]*?)\n\}/g)].map((m) => ({ width: Number(m[1]), body: m[2]! }));
    const folded = narrow.find((m) => /\.char-page \.char-layout \{[^}]*grid-template-columns: minmax\(0, 1fr\);/.test(m.body));
    expect(folded, 'a narrow rule for .char-layout with one column').toBeDefined();
    // The side list's least width, the card's, the sections' list and margins.
    expect(folded!.width).toBeGreaterThanOrEqual(240 + 360 + 200 + 48);
  });

  it('reads each selector of a rule list, leaving out at-rules and comments', () => {
    expect(selectors('/* a { */ .x .a,\n.x .b { color: red }\n@media (x) {\n  .x .c { top: 0 }\n}')).toEqual(['.x .a', '.x .b', '.x .c']);
  });
});
