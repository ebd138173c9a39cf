// What the voice loop shows: whether it listens and hears, what it heard,
// whether it speaks, and the one problem in the way with its fix. The loop's
// modules change these; the views only read them.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { t } from '../state/i18n';
import { forgetFailure, resetSpeechModel, speechModel } from '../state/speechModel';

export type ListenPhase = 'off' | 'starting' | 'on';

export interface VoiceView {
  listen: ListenPhase;
  // Speech is coming in now.
  hearing: boolean;
  // Utterances waiting for their text.
  transcribing: number;
  // The last thing heard, as text.
  heard: string | null;
  // The microphone in use, and the native note when it is not the chosen one.
  device: string | null;
  fallback: string | null;
  // Why the microphone gives nothing just now (it is being reopened).
  lost: string | null;
  // The hold of the dictation chord or of hold-to-talk, while it lasts.
  holding: 'dictation' | 'talk' | null;
  speaking: boolean;
  // Why replies are not spoken just now (quiet mode, muted output).
  held: string | null;
  // Raw recording (no voice detection) and its level, 0..1.
  recording: boolean;
  level: number;
}

export const INITIAL_VOICE: VoiceView = {
  listen: 'off',
  hearing: false,
  transcribing: 0,
  heard: null,
  device: null,
  fallback: null,
  lost: null,
  holding: null,
  speaking: false,
  held: null,
  recording: false,
  level: 0,
};

export const voice = signal<VoiceView>(INITIAL_VOICE);

export function setVoice(change: Partial<VoiceView>): void {
  const next = { ...voice.value, ...change };
  for (const k of Object.keys(change) as (keyof VoiceView)[]) {
    if (next[k] !== voice.value[k]) {
      voice.value = next;
      return;
    }
  }
}

export type ProblemKind =
  | 'mic-undecided'
  | 'mic-denied'
  | 'no-mic'
  | 'mic-lost'
  | 'no-model'
  | 'download-failed'
  | 'engine'
  | 'speech-out'
  | 'program';

export type FixId = 'allow-mic' | 'sound-settings' | 'download-model' | 'retry' | 'voice-settings' | 'install-program';

export interface Problem {
  kind: ProblemKind;
  // Said in words; the native error text when there is one.
  text: string;
  fix: FixId;
}

// The last problem the loop met. Only this module changes it: the loop's
// modules say what they met (`meetProblem`) or that it is gone
// (`clearProblem`), and everything shown is derived from it.
const lastProblem = signal<Problem | null>(null);
export const problem: ReadonlySignal<Problem | null> = lastProblem;

export function meetProblem(p: Problem): void {
  lastProblem.value = p;
}

export function clearProblem(): void {
  lastProblem.value = null;
}

// The text is read when shown, so it follows a change of language.
export function say(kind: Problem['kind'], fix: Problem['fix'], key: string, values?: Record<string, string>): Problem {
  return {
    kind,
    fix,
    get text() {
      return t.value(`voice:${key}`, values);
    },
  };
}

// A running model download: bytes so far and the whole, when known.
export const download = computed(() => speechModel.value.download);

const MODEL_PROBLEMS: readonly ProblemKind[] = ['no-model', 'download-failed'];

// The problem shown (the bar's line, the island's card): the loop's own, save
// that what the speech model's state says now wins over what it said then.
// A download in progress replaces a missing model; its failure replaces the
// progress; a model in place (found here or by another window) clears both.
export const shownProblem = computed<Problem | null>(() => {
  const p = problem.value;
  const m = speechModel.value;
  const aboutModel = p !== null && MODEL_PROBLEMS.includes(p.kind);
  if (m.download) return aboutModel ? null : p;
  if (m.error && (p === null || aboutModel)) {
    return say('download-failed', 'download-model', 'problem.downloadFailed', { why: m.error });
  }
  if (aboutModel && m.status?.model_present) return null;
  return p;
});

// The person dismissed the problem shown.
export function dismissProblem(): void {
  clearProblem();
  forgetFailure();
}

// Whether the line under the strip has something to say (the views show
// it; the bar makes room for it).
export function voiceLineShown(): boolean {
  const v = voice.value;
  if (download.value || shownProblem.value || v.recording) return true;
  const heard = v.listen === 'on' && v.heard !== null;
  return v.speaking || heard || v.held !== null;
}

export function resetVoice(): void {
  resetSpeechModel();
  voice.value = INITIAL_VOICE;
  clearProblem();
}
