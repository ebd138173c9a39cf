// What the voice loop shows: whether it listens and hears, what it heard,
// whether it speaks, and the one problem in the way with its fix. The loop's
// modules change these; the views only read them.

import { signal } from '@preact/signals';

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

export const problem = signal<Problem | null>(null);

// A running model download: bytes so far and the whole, when known.
export const download = signal<{ bytes: number; total: number | null } | null>(null);

// Whether the line under the strip has something to say (the views show
// it; the bar makes room for it).
export function voiceLineShown(): boolean {
  const v = voice.value;
  if (download.value || problem.value || v.recording) return true;
  const heard = v.listen === 'on' && v.heard !== null;
  return v.speaking || heard || v.held !== null;
}

export function resetVoice(): void {
  voice.value = INITIAL_VOICE;
  problem.value = null;
  download.value = null;
}
