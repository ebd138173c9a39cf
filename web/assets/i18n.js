// Translations from /vrk-locales/{{lng}}/{{ns}}.json with English as the
// fallback. A namespace a language lacks is answered with the main page,
// which is not JSON, so the English texts are used for it.

export const LANGUAGES = ['en', 'es'];
export const FALLBACK = 'en';
export const DEFAULT_NS = 'common';

const cache = new Map();

async function fetchNamespace(lng, ns) {
  const key = `${lng}/${ns}`;
  if (!cache.has(key)) {
    cache.set(key, (async () => {
      try {
        const res = await fetch(`/vrk-locales/${lng}/${ns}.json`);
        if (!res.ok) return null;
        return JSON.parse(await res.text());
      } catch {
        return null;
      }
    })());
  }
  return cache.get(key);
}

function lookup(tree, dotted) {
  return dotted.split('.').reduce((node, part) => (node && typeof node === 'object' ? node[part] : undefined), tree);
}

function interpolate(text, values) {
  return text.replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name) => (name in values ? String(values[name]) : ''));
}

export function pickLanguage(preferred = navigator.languages ?? [navigator.language]) {
  for (const tag of preferred) {
    const base = String(tag || '').toLowerCase().split('-')[0];
    if (LANGUAGES.includes(base)) return base;
  }
  return FALLBACK;
}

export async function createTranslator(lng, namespaces = [DEFAULT_NS]) {
  const loaded = {};
  for (const ns of namespaces) {
    loaded[ns] = {
      own: lng === FALLBACK ? null : await fetchNamespace(lng, ns),
      fallback: await fetchNamespace(FALLBACK, ns),
    };
  }
  // t('bar.shown'), t('settings:title'), t('chat.title', { sessionId })
  return function t(key, values = {}) {
    const [ns, path] = key.includes(':') ? key.split(':', 2) : [DEFAULT_NS, key];
    const sets = loaded[ns] ?? {};
    const text = lookup(sets.own, path) ?? lookup(sets.fallback, path);
    return typeof text === 'string' ? interpolate(text, values) : key;
  };
}
