import { readFileSync } from 'node:fs';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { until } from '../agent/testing';
import { installFakeBridge } from '../bridge/fake';
import { useBridge, type InstalledExtension } from '../bridge';
import { setLanguage, startTranslations, type Language } from '../state/i18n';
import { ExtensionsSection } from './ExtensionsSection';
import { resetExtensions } from './model';

const notes: InstalledExtension = {
  slug: 'acme/notes',
  install_dir: '/data/extensions/acme/notes',
  version: '1.2.0',
  display_name: 'Notes',
  description: null,
  publisher: 'acme',
  // As the native side lists them, in byte order.
  contributes: ['backgrounds', 'characters', 'themes'],
};

describe('the extensions page', () => {
  let root: HTMLElement;
  beforeAll(async () => {
    vi.stubGlobal('fetch', (url: string) => Promise.resolve({ ok: true, text: () => Promise.resolve(readFileSync(`public${url}`, 'utf8')) }));
    await startTranslations();
  });
  afterAll(async () => {
    await setLanguage('en', false);
    vi.unstubAllGlobals();
  });
  beforeEach(() => {
    installFakeBridge()
      .on('marketplace_extension_list_installed', () => [notes, { ...notes, slug: 'acme/bare', display_name: 'Bare', contributes: [] }])
      .on('get_extension_host_status', () => ({ running: false, message: null }))
      .on('background_list', () => []);
    root = document.body.appendChild(document.createElement('div'));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    resetExtensions();
    useBridge(null);
  });

  // "Bringt: backgrounds" once showed the manifest's own word in German.
  it.each<[Language, string]>([
    ['en', 'Brings: backgrounds, characters, and themes (not used by Talvex)'],
    ['de', 'Bringt: Hintergründe, Figuren und themes (von Talvex nicht genutzt)'],
    ['es', 'Aporta: fondos, personajes y themes (Talvex no lo usa)'],
  ])('says in %s what an installed extension brings', async (lng, line) => {
    await setLanguage(lng, false);
    await act(() => render(<ExtensionsSection location={{ match: null, pathname: '/extensions', query: new URLSearchParams() }} />, root));
    const lines = () =>
      [...root.querySelectorAll('section[aria-labelledby="ext-installed"] li.item')].map((li) => [...li.querySelectorAll('.item-main > span')].map((s) => s.textContent));
    await until(() => expect(lines()).toHaveLength(2));
    expect(lines()).toEqual([
      ['acme/notes · 1.2.0 · acme', line],
      // Nothing brought, no line.
      ['acme/bare · 1.2.0 · acme'],
    ]);
  });
});
