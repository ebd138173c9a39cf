// Translations from /vrk-locales/{{lng}}/{{ns}}.json, English as the fallback.
// A namespace a language lacks is answered with the main page, which is not
// JSON, so the English texts are used for it. The English texts are also in
// the page's script, so the first render needs no fetch; another language
// replaces them once it has loaded.

import { computed, signal } from '@preact/signals';

export const LANGUAGES = ['en', 'es', 'de'] as const;
export type Language = (typeof LANGUAGES)[number];
export const FALLBACK: Language = 'en';
export const DEFAULT_NS = 'common';
const LANGUAGE_KEY = 'talvex.language';

type Tree = { [key: string]: string | Tree };
type Loaded = Record<string, { own: Tree | null; fallback: Tree | null }>;

const cache = new Map<string, Promise<Tree | null>>();

const nsOf = (path: string) => path.replace(/^.*\/(\w+)\.json$/, '$1');

// The namespaces the collapsed bar shows are in the first script; the full
// windows' own ones (settings, dashboard) in a chunk each, loaded just after.
const BUNDLED: Record<string, Tree> = Object.fromEntries(
  Object.entries(
    import.meta.glob<Tree>(['../../public/vrk-locales/en/*.json', '!**/settings.json', '!**/dashboard.json'], { eager: true, import: 'default' }),
  ).map(([path, tree]) => [nsOf(path), tree]),
);
const BUNDLED_LATER: Record<string, () => Promise<Tree>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<Tree>(['../../public/vrk-locales/en/settings.json', '../../public/vrk-locales/en/dashboard.json'], { import: 'default' }),
  ).map(([path, load]) => [nsOf(path), load]),
);

// Every window loads every namespace: views of one window show texts of
// several (the dashboard's settings show the voice loop's words).
export const NAMESPACES: readonly string[] = [...Object.keys(BUNDLED), ...Object.keys(BUNDLED_LATER)];

function fetchNamespace(lng: string, ns: string): Promise<Tree | null> {
  if (lng === FALLBACK && BUNDLED[ns]) return Promise.resolve(BUNDLED[ns]);
  const key = `${lng}/${ns}`;
  let entry = cache.get(key);
  const later = lng === FALLBACK ? BUNDLED_LATER[ns] : undefined;
  if (!entry && later) {
    entry = later().catch(() => null);
    cache.set(key, entry);
  }
  if (!entry) {
    entry = (async () => {
      try {
        // As the page's preload asks, so the preloaded answer is used.
        const res = await fetch(`/vrk-locales/${lng}/${ns}.json`, { mode: 'cors', credentials: 'same-origin' });
        if (!res.ok) return null;
        const value: unknown = JSON.parse(await res.text());
        return value && typeof value === 'object' && !Array.isArray(value) ? (value as Tree) : null;
      } catch {
        return null;
      }
    })();
    cache.set(key, entry);
  }
  return entry;
}

function lookup(tree: Tree | null, dotted: string): string | undefined {
  let node: string | Tree | undefined = tree ?? undefined;
  for (const part of dotted.split('.')) {
    if (!node || typeof node !== 'object') return undefined;
    node = node[part];
  }
  return typeof node === 'string' ? node : undefined;
}

export type Values = Record<string, string | number>;

export function interpolate(text: string, values: Values): string {
  return text.replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name: string) => (name in values ? String(values[name]) : ''));
}

export function isLanguage(value: unknown): value is Language {
  return typeof value === 'string' && (LANGUAGES as readonly string[]).includes(value);
}

export function pickLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const base = String(tag || '').toLowerCase().split('-')[0];
    if (isLanguage(base)) return base;
  }
  return FALLBACK;
}

export type Translate = (key: string, values?: Values) => string;

// A text that counts something has a form for each plural category its
// language needs, as `key_one`, `key_other` ...; `count` picks one, and
// `key_other` stands in for a category the language's texts lack.
export function makeTranslator(loaded: Loaded, lng: string = FALLBACK): Translate {
  // Made at the first count: the first plural rules of a page load the
  // locale data, which the bar's first render does not need.
  let rules: Intl.PluralRules | null = null;
  // t('bar.ask'), t('settings:title'), t('notFoundHint', { path }), t('bar.appCount', { count })
  return (key, values = {}) => {
    const split = key.indexOf(':');
    const [ns, path] = split > 0 ? [key.slice(0, split), key.slice(split + 1)] : [DEFAULT_NS, key];
    const sets = loaded[ns];
    const find = (p: string) => lookup(sets?.own ?? null, p) ?? lookup(sets?.fallback ?? null, p);
    const count = values.count;
    const text =
      typeof count === 'number' ? (find(`${path}_${(rules ??= new Intl.PluralRules(lng)).select(count)}`) ?? find(`${path}_other`) ?? find(path)) : find(path);
    return text === undefined ? key : interpolate(text, typeof count === 'number' ? { ...values, count: count.toLocaleString(lng) } : values);
  };
}

export async function loadTranslator(lng: Language, namespaces: readonly string[]): Promise<Translate> {
  const loaded: Loaded = {};
  await Promise.all(
    namespaces.map(async (ns) => {
      const [own, fallback] = await Promise.all([lng === FALLBACK ? null : fetchNamespace(lng, ns), fetchNamespace(FALLBACK, ns)]);
      loaded[ns] = { own, fallback };
    }),
  );
  return makeTranslator(loaded, lng);
}

// The page's language and its texts; views read `t` through the signal so a
// change of language re-renders them.
export const language = signal<Language>(FALLBACK);
const translator = signal<Translate>((key) => key);
export const t = computed(() => translator.value);


// The English texts at once, from the script itself.
export function showBundledTexts(): void {
  translator.value = makeTranslator(Object.fromEntries(Object.entries(BUNDLED).map(([ns, tree]) => [ns, { own: null, fallback: tree }])));
}

// English is shown at once; the person's language when it has loaded.
export async function startTranslations(): Promise<void> {
  showBundledTexts();
  let saved: string | null = null;
  try {
    saved = localStorage.getItem(LANGUAGE_KEY);
  } catch {
    // storage may be unavailable: follow the desktop
  }
  const lng = isLanguage(saved) ? saved : pickLanguage(navigator.languages ?? [navigator.language]);
  await setLanguage(lng, false);
}

// Times and dates as the chosen language writes them ("07:05" in German,
// "7:05 AM" in English); read inside a view, they follow a change of language.
export function formatTime(ms: number): string {
  return new Date(ms).toLocaleTimeString(language.value, { hour: '2-digit', minute: '2-digit' });
}

// Sizes, one way everywhere: megabytes to a tenth, as the language writes
// numbers ("0.6 MB", "0,6 MB").
export function formatSize(bytes: number): string {
  return new Intl.NumberFormat(language.value, { style: 'unit', unit: 'megabyte', maximumFractionDigits: 1 }).format(bytes / 1e6);
}

export function formatWhen(ms: number): string {
  return new Date(ms).toLocaleString(language.value, { dateStyle: 'medium', timeStyle: 'short' });
}

// Another window chose a language: this one switches too.
export function followLanguage(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === LANGUAGE_KEY && isLanguage(e.newValue) && e.newValue !== language.value) void setLanguage(e.newValue, false);
  };
  addEventListener('storage', onStorage);
  return () => removeEventListener('storage', onStorage);
}

export async function setLanguage(lng: Language, remember = true): Promise<void> {
  const next = await loadTranslator(lng, NAMESPACES);
  language.value = lng;
  translator.value = next;
  document.documentElement.lang = lng;
  if (remember) {
    try {
      localStorage.setItem(LANGUAGE_KEY, lng);
    } catch {
      // not remembered; the choice still holds for this page
    }
  }
}
