// @vitest-environment node
import { readFileSync, readdirSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { formatTime, interpolate, language, makeTranslator, pickLanguage } from './i18n';

type Tree = { [key: string]: string | Tree };
const root = new URL('../../public/vrk-locales/', import.meta.url);
const read = (lng: string, ns: string) => JSON.parse(readFileSync(new URL(`${lng}/${ns}.json`, root), 'utf8')) as Tree;
const leaves = (t: Tree, prefix = ''): string[] =>
  Object.entries(t).flatMap(([k, v]) => (typeof v === 'string' ? [prefix + k] : leaves(v, `${prefix}${k}.`)));
const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort();

describe('translations', () => {
  for (const ns of readdirSync(new URL('en/', root)).map((f) => f.replace('.json', ''))) {
    it(`${ns}: Spanish and German have every English text, with the same placeholders`, () => {
      const en = read('en', ns);
      for (const lng of ['es', 'de']) {
        const other = read(lng, ns);
        expect(leaves(other).sort()).toEqual(leaves(en).sort());
        const t = makeTranslator({ [ns]: { own: other, fallback: en } });
        const tEn = makeTranslator({ [ns]: { own: null, fallback: en } });
        for (const key of leaves(en)) {
          expect(placeholders(t(`${ns}:${key}`)), `${lng} ${key}`).toEqual(placeholders(tEn(`${ns}:${key}`)));
        }
      }
    });
  }

  it('falls back to English, then to the key', () => {
    const t = makeTranslator({ common: { own: { a: 'uno' }, fallback: { a: 'one', b: { c: 'two {{n}}' } } } });
    expect(t('a')).toBe('uno');
    expect(t('b.c', { n: 2 })).toBe('two 2');
    expect(t('missing.key')).toBe('missing.key');
    expect(t('other:a')).toBe('other:a');
  });

  it('fills only the values it is given', () => {
    expect(interpolate('{{a}} and {{ b }}', { a: 1 })).toBe('1 and ');
  });

  it.each([
    [['de-AT', 'en'], 'de'],
    [['fr', 'es-MX'], 'es'],
    [['fr'], 'en'],
    [[], 'en'],
  ])('picks %j as %s', (preferred, want) => {
    expect(pickLanguage(preferred)).toBe(want);
  });
});

describe('times and dates', () => {
  afterEach(() => {
    language.value = 'en';
  });

  it.each([
    ['en', /^07:05\s?AM$/],
    ['de', /^07:05$/],
  ] as const)('follow the conventions of %s', (lng, shape) => {
    language.value = lng;
    expect(formatTime(new Date(2026, 11, 17, 7, 5).getTime())).toMatch(shape);
  });
});
