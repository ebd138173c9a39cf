// @vitest-environment node
import { readFileSync, readdirSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import { formatSize, formatTime, interpolate, language, makeTranslator, pickLanguage } from './i18n';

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

  it('every text that counts has the forms of each language, picked by its count', () => {
    for (const ns of readdirSync(new URL('en/', root)).map((f) => f.replace('.json', ''))) {
      for (const lng of ['en', 'es', 'de']) {
        const keys = leaves(read(lng, ns));
        const t = makeTranslator({ [ns]: { own: read(lng, ns), fallback: null } }, lng);
        for (const key of keys) {
          const text = t(`${ns}:${key}`);
          if (!/\{\{\s*count\s*\}\}/.test(text)) continue;
          const base = key.replace(/_(zero|one|two|few|many|other)$/, '');
          expect(base, `${lng} ${ns}:${key} counts, so it needs its forms`).not.toBe(key);
          expect(keys, `${lng} ${ns}:${base}`).toEqual(expect.arrayContaining([`${base}_one`, `${base}_other`]));
        }
      }
    }
  });

  it.each([
    ['en', 'dashboard:today.switches', 1, '1 app switch between 07:00 and 07:05'],
    ['en', 'dashboard:today.switches', 2, '2 app switches between 07:00 and 07:05'],
    ['en', 'dashboard:today.switches', 0, '0 app switches between 07:00 and 07:05'],
    ['es', 'dashboard:today.switches', 1, '1 cambio de aplicación entre 07:00 y 07:05'],
    ['es', 'dashboard:today.switches', 3, '3 cambios de aplicación entre 07:00 y 07:05'],
    ['de', 'common:bar.appCount', 1, '1 Programm'],
    ['de', 'common:bar.appCount', 2, '2 Programme'],
    ['en', 'common:bar.appCount', 1, '1 app'],
    ['es', 'common:bar.appCount', 1000000, '1.000.000 aplicaciones'],
    ['de', 'dashboard:today.recent', 1, 'Die letzte Stunde'],
    ['de', 'dashboard:today.recent', 4, 'Die letzten 4 Stunden'],
  ] as const)('%s %s with %d', (lng, key, count, want) => {
    const ns = key.slice(0, key.indexOf(':'));
    const t = makeTranslator({ [ns]: { own: read(lng, ns), fallback: read('en', ns) } }, lng);
    expect(t(key, { count, from: '07:00', to: '07:05' })).toBe(want);
  });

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

  it.each([
    ['en', 600_000, '0.6 MB'],
    ['de', 600_000, '0,6 MB'],
    ['es', 1_250_000, '1,3 MB'],
    ['en', 147_951_465, '148 MB'],
    ['en', 0, '0 MB'],
  ] as const)('sizes in %s: %d bytes are %s', (lng, bytes, want) => {
    language.value = lng;
    expect(formatSize(bytes).replace(/\u00a0/g, ' ')).toBe(want);
  });
});
