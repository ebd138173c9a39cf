import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge, type BackgroundInfo, type InstalledExtension } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { showBundledTexts } from '../state/i18n';
import { backgrounds, backgroundSource, extensions } from '../state/characters';
import { Popover } from './Popover';

const background = (slug: string, stem: string): BackgroundInfo => ({
  id: `${slug}/${stem}`,
  slug,
  display_name: stem.replace(/[_-]/g, ' '),
  file_name: `${stem}.png`,
  mime_type: 'image/png',
});
const extension = (slug: string, display_name: string | null, publisher: string | null): InstalledExtension => ({
  slug,
  version: '1.0.0',
  display_name,
  description: null,
  publisher,
  contributes: ['backgrounds'],
  install_dir: `/data/extensions/${slug}`,
});

describe("an extension's backgrounds", () => {
  afterEach(() => {
    backgrounds.value = [];
    extensions.value = [];
    useBridge(null);
  });

  it.each([
    ['the installed extension names it', 'acme/notes', [extension('acme/notes', 'Notes', 'acme')], 'Notes by acme'],
    ['its manifest names another publisher', 'acme/notes', [extension('acme/notes', 'Notes', 'Acme Ltd')], 'Notes by Acme Ltd'],
    ['named by its manifest, installed under publisher/name', 'notes', [extension('acme/notes', 'Notes', 'acme')], 'Notes by acme'],
    ['a name two publishers share', 'notes', [extension('acme/notes', 'Notes', 'acme'), extension('zed/notes', 'Zed notes', 'zed')], 'notes'],
    ['not installed through the marketplace', 'acme/skies', [], 'skies by acme'],
    ['in a folder of its own, without a publisher', 'skies', [extension('skies', 'Skies', null)], 'Skies'],
  ])('are said to come from their extension and its publisher: %s', (_, slug, installed, said) => {
    showBundledTexts();
    expect(backgroundSource(background(slug, 'evening_sky'), installed)).toBe(said);
  });

  it("are listed in the bar's picker under their extension's name and publisher", () => {
    showBundledTexts();
    installFakeBridge();
    backgrounds.value = [background('notes', 'evening_sky'), background('zed/skies', 'dawn'), background('notes', 'night')];
    extensions.value = [extension('acme/notes', 'Notes', 'acme')];
    const root = document.createElement('div');
    act(() => render(<Popover />, root));
    const groups = [...root.querySelectorAll('optgroup')].map((g) => [g.label, [...g.querySelectorAll('option')].map((o) => o.textContent)]);
    expect(groups).toEqual([
      ['Notes by acme', ['evening sky', 'night']],
      ['skies by zed', ['dawn']],
    ]);
    render(null, root);
  });
});
