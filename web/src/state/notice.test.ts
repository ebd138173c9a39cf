// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { setLanguage, startTranslations } from './i18n';
import { clearNotice, notice, showError, showInfo } from './notice';

describe('the notice line', () => {
  beforeAll(async () => {
    vi.stubGlobal('fetch', (url: string) => Promise.resolve({ ok: true, text: () => Promise.resolve(readFileSync(`public${url}`, 'utf8')) }));
    await startTranslations();
  });
  afterAll(async () => {
    clearNotice();
    await setLanguage('en', false);
    vi.unstubAllGlobals();
  });

  it('goes when another language is chosen, and a line written then stays', async () => {
    showError('The agent did not start');
    expect(notice.value).toEqual({ text: 'The agent did not start', kind: 'error' });
    await setLanguage('de', false);
    expect(notice.value).toBeNull();
    showInfo('Gespeichert');
    expect(notice.value).toEqual({ text: 'Gespeichert', kind: 'info' });
    // Back in English the German line goes too, for good.
    await setLanguage('en', false);
    expect(notice.value).toBeNull();
    await setLanguage('de', false);
    expect(notice.value).toBeNull();
  });
});
