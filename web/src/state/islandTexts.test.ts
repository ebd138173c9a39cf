// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { assistant, resetAssistant } from './assistant';
import { setLanguage, startTranslations } from './i18n';
import { islandPayload, startIslandConductor } from './island';
import { ISLAND_WORDS } from './islandTexts';
import { privacyChanged } from './privacy';
import { plugActivity } from './status';
import { ManualFrames } from './testing';


// The island's own words as it writes them (src/island: views, composer, preview).
const NATIVE_WORDS = [
  'What can I do for you?',
  'Needs you',
  "Didn't finish",
  'Working as {agent}',
  '{source} needs you',
  'Answering {title}',
  'Open the full Talvex bar',
  'Hands-free voice',
  'Speak replies',
  'Use the bar instead of the island',
  'Answer {title}...',
  'Ask me anything...',
  '{count} lines',
  'Exactly what will be sent',
];

describe("the island's words in the chosen language", () => {
  beforeAll(async () => {
    vi.stubGlobal('fetch', (url: string) => Promise.resolve({ ok: true, text: () => Promise.resolve(readFileSync(`public${url}`, 'utf8')) }));
    await startTranslations();
  });
  afterEach(async () => {
    privacyChanged(false);
    resetAssistant();
    useBridge(null);
    await setLanguage('en', false);
  });
  afterAll(() => vi.unstubAllGlobals());

  it('keys each translation by the wording the island shows', () => {
    const words = ISLAND_WORDS.map((w) => w.words);
    for (const text of NATIVE_WORDS) expect(words).toContain(text);
    expect(new Set(words).size).toBe(words.length);
  });

  it('sends no table in English, and the German one as soon as German is chosen', async () => {
    const fake = installFakeBridge().on('island_update', () => null);
    const frames = new ManualFrames();
    const conductor = startIslandConductor(frames);
    frames.frame();
    expect(fake.callsOf('island_update').at(-1)?.args.state).not.toHaveProperty('texts');

    await setLanguage('de', false);
    frames.frame();
    const texts = (fake.callsOf('island_update').at(-1)?.args.state as { texts?: Record<string, string> }).texts;
    expect(texts?.['What can I do for you?']).toBe('Was kann ich für dich tun?');
    expect(texts?.['Speak replies']).toBe('Antworten vorlesen');
    // The island fills the values in itself.
    expect(texts?.['Answer {title}...']).toBe('{title} antworten …');

    await setLanguage('en', false);
    frames.frame();
    expect(fake.callsOf('island_update').at(-1)?.args.state).not.toHaveProperty('texts');
    conductor.stop();
  });

  it('says privacy is on where the idle island would offer its help, in the current language', async () => {
    privacyChanged(true);
    expect(islandPayload(assistant.value)).toMatchObject({ privacy: true, summary: 'Privacy on: nothing is watched or recorded' });
    await setLanguage('de', false);
    expect(assistant.value.summary).toBe('Privatsphäre an: nichts wird beobachtet oder aufgezeichnet');
    // Busy, the island says what it does.
    const unplug = plugActivity('turn', () => ({ status: 'thinking', summary: 'Sucht' }));
    expect(assistant.value.summary).toBe('Sucht');
    unplug();
    privacyChanged(false);
    expect(assistant.value.summary).toBeUndefined();
  });
});
