// The island's own fixed texts in the chosen language. The island keys each
// by its English wording ("{title}" where a value goes), so the table sent
// with its state maps that wording to the translation. In English nothing is
// sent and the island shows its own words.

import { computed, type ReadonlySignal } from '@preact/signals';
import english from '../../public/vrk-locales/en/islandText.json';
import { FALLBACK, language, t } from './i18n';

type Tree = { [key: string]: string | Tree };

// Lines the page itself writes for the island (its summaries), not the
// island's own words.
const PAGE_GROUP = 'page';

const leaves = (tree: Tree, prefix = ''): [string, string][] =>
  Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [[prefix + k, v] as [string, string]] : leaves(v, `${prefix}${k}.`)));

// The island's wording of each text: "{{title}}" is written "{title}" there.
export const ISLAND_WORDS: readonly { key: string; words: string; names: string[] }[] = leaves(english as Tree)
  .filter(([key]) => !key.startsWith(`${PAGE_GROUP}.`))
  .map(([key, text]) => ({
    key,
    words: text.replace(/\{\{\s*(\w+)\s*\}\}/g, '{$1}'),
    names: [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1] ?? ''),
  }));

export const islandTexts: ReadonlySignal<Record<string, string> | undefined> = computed(() => {
  if (language.value === FALLBACK) return undefined;
  const tr = t.value;
  const table: Record<string, string> = {};
  for (const { key, words, names } of ISLAND_WORDS) {
    // The island fills the values in itself.
    table[words] = tr(`islandText:${key}`, Object.fromEntries(names.map((n) => [n, `{${n}}`])));
  }
  return table;
});
