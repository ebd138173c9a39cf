// The two holds: the dictation chord ("dictation://hold", one session per
// hold, answered with dictation_insert or dictation_cancel) and hold-to-talk
// ("bar:hold-to-talk", whose speech becomes a turn). While a hold lasts every
// utterance is kept for it; at the release the running utterance is closed,
// the rest taken, and all of it transcribed as one.

import { errorText, invoke, type DictationInsertResult } from '../bridge';
import { t } from '../state/i18n';
import { preferences } from '../state/preferences';
import { acquire, drain, release, type Owner, type Segment } from './listen';
import { heard, joined, transcribe } from './hear';
import { meetProblem, problem, setVoice } from './state';
import { showError, showInfo } from '../state/notice';
import { say } from './state';

interface Hold {
  kind: 'dictation' | 'talk';
  session: number;
  segments: Segment[];
}

let hold: Hold | null = null;
let ending: Promise<void> = Promise.resolve();

const ownerOf = (kind: Hold['kind']): Owner => (kind === 'dictation' ? 'dictation' : 'talk');

// An utterance while a hold lasts; false when no hold takes it.
export function takeForHold(segment: Segment): boolean {
  if (!hold) return false;
  hold.segments.push(segment);
  return true;
}

async function begin(kind: Hold['kind'], session: number): Promise<void> {
  await ending;
  hold = { kind, session, segments: [] };
  setVoice({ holding: kind });
  if (!(await acquire(ownerOf(kind)))) {
    const failed = hold;
    hold = null;
    setVoice({ holding: null });
    if (failed?.kind === 'dictation') {
      await invoke('dictation_cancel', { session, message: problem.value?.text ?? null }).catch(() => {});
    }
  }
}

async function end(kind: Hold['kind'], session: number): Promise<void> {
  const h = hold;
  if (!h || h.kind !== kind || (kind === 'dictation' && h.session !== session)) return;
  await drain();
  hold = null;
  setVoice({ holding: null });
  await release(ownerOf(kind));
  const samples = joined(h.segments);
  let text = '';
  if (samples.length) {
    try {
      text = (await transcribe(samples)).text;
    } catch (e) {
      const why = errorText(e);
      meetProblem(say('engine', 'retry', 'problem.engine', { why }));
      if (kind === 'dictation') await invoke('dictation_cancel', { session, message: t.value('voice:dictation.failed') }).catch(() => {});
      return;
    }
  }
  if (kind === 'talk') {
    if (text) await heard(text);
    else showInfo(t.value('voice:nothingHeard'));
    return;
  }
  try {
    shownInsert(await invoke('dictation_insert', { session, text, language: null }));
  } catch (e) {
    showError(errorText(e));
  }
}

// What became of dictated text, in words.
export function insertWords(r: DictationInsertResult): { text: string; error: boolean } {
  if (r.status === 'inserted' || r.status === 'pasted') return { text: t.value('voice:dictation.typed', { text: r.text ?? '' }), error: false };
  return { text: refusalWords(r.reason, r.notice), error: r.status !== 'empty' };
}

export function refusalWords(reason: string | null, notice: string | null): string {
  const key = `voice:refusal.${reason ?? ''}`;
  const said = t.value(key);
  return said !== key ? said : (notice ?? t.value('voice:refusal.unknown'));
}

function shownInsert(r: DictationInsertResult): void {
  const w = insertWords(r);
  if (r.text) setVoice({ heard: r.text });
  if (w.error) showError(w.text);
  else showInfo(w.text);
}

export function onDictationHold({ down, session }: { down: boolean; session: number }): void {
  if (down) void begin('dictation', session);
  else ending = end('dictation', session);
}

export function onRefused({ reason, notice }: { reason: string; notice: string }): void {
  showError(refusalWords(reason, notice));
}

export function onHoldToTalk({ down }: { down: boolean }): void {
  if (down) void begin('talk', 0);
  else ending = end('talk', 0);
}

// The chosen dictation and hold-to-talk settings, told to the native side.
export async function applyHoldSettings(): Promise<void> {
  const d = preferences.value.dictation;
  await invoke('dictation_configure', { enabled: d.enabled, chord: d.chord, vocabulary: d.vocabulary, blocklist: d.blocklist }).catch((e: unknown) =>
    showError(errorText(e)),
  );
  await invoke('hold_to_talk_set_enabled', { enabled: preferences.value.holdToTalk }).catch((e: unknown) => showError(errorText(e)));
}

export function resetHolds(): void {
  hold = null;
  ending = Promise.resolve();
}
