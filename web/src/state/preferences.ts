// The person's choices that the native side keeps no copy of: they live in
// the page's storage, shared by every window of the program. The dashboard
// changes them (and tells the native side at once); the bar reads them when
// it starts and hears changes made in another window.

import { signal, type Signal } from '@preact/signals';
import type { VadSettingsPayload } from '../bridge';

export interface Preferences {
  dictation: { enabled: boolean; chord: 'fn-control' | 'ctrl-shift'; vocabulary: string; blocklist: string };
  holdToTalk: boolean;
  bar: { moveable: boolean; alwaysOnTop: boolean; hideDockIcon: boolean; notchStyle: boolean };
  // The id of the chosen background, or null for none.
  background: string | null;
  // The file name of the active character, or null for the default one.
  character: string | null;
  // Spoken replies: the outside voice service's voice, whether replies are
  // spoken, their volume (0..1), and whether talking over them stops them.
  speech: { voiceId: string; speakReplies: boolean; volume: number; bargeIn: boolean };
  // Quiet mode: by hand, and on its own during calls and screen sharing.
  quiet: { manual: boolean; autoDetect: boolean };
  // The chosen microphone by name (null: the system's), and the voice
  // detection's tuning (null: the native defaults); applied when listening starts.
  input: string | null;
  vad: VadSettingsPayload | null;
  // Windows kept out of screen sharing: the shell starts with it off each
  // time, so the bar applies it again.
  stealth: boolean;
}

export const DEFAULT_PREFERENCES: Preferences = {
  dictation: { enabled: false, chord: 'fn-control', vocabulary: '', blocklist: '' },
  holdToTalk: false,
  // As the shell starts (the tray's check marks say the same).
  bar: { moveable: false, alwaysOnTop: false, hideDockIcon: true, notchStyle: true },
  background: null,
  character: null,
  speech: { voiceId: '', speakReplies: false, volume: 1, bargeIn: true },
  quiet: { manual: false, autoDetect: true },
  input: null,
  vad: null,
  stealth: false,
};

export const PREFERENCES_KEY = 'talvex.preferences';

type Plain = Record<string, unknown>;
const isPlain = (v: unknown): v is Plain => typeof v === 'object' && v !== null && !Array.isArray(v);

// Stored values over the defaults, member by member: a member of the wrong
// type (an older or damaged store) keeps its default.
export function mergePreferences(base: Preferences, stored: unknown): Preferences {
  const merge = (def: unknown, got: unknown): unknown => {
    if (isPlain(def)) {
      if (!isPlain(got)) return def;
      const out: Plain = {};
      for (const [k, v] of Object.entries(def)) out[k] = merge(v, got[k]);
      return out;
    }
    // null stands for "none chosen": a text may replace it.
    if (def === null) return got === null || typeof got === 'string' ? got : def;
    return typeof got === typeof def ? got : def;
  };
  const out = merge(base, stored) as Preferences;
  if (out.dictation.chord !== 'ctrl-shift') out.dictation.chord = 'fn-control';
  out.vad = isPlain(stored) ? readVad(stored.vad) : null;
  return out;
}

const VAD_NUMBERS = ['hopSize', 'sensitivityRms', 'peakThreshold', 'silenceChunks', 'minSpeechChunks', 'preSpeechChunks', 'noiseGateThreshold', 'maxRecordingDurationSecs'] as const;

// A stored tuning with all nine members, or none.
function readVad(v: unknown): VadSettingsPayload | null {
  if (!isPlain(v) || typeof v.enabled !== 'boolean') return null;
  if (!VAD_NUMBERS.every((k) => typeof v[k] === 'number' && Number.isFinite(v[k]) && (v[k] as number) >= 0)) return null;
  return Object.fromEntries([['enabled', v.enabled], ...VAD_NUMBERS.map((k) => [k, v[k]])]) as unknown as VadSettingsPayload;
}

function read(): Preferences {
  try {
    const text = localStorage.getItem(PREFERENCES_KEY);
    return mergePreferences(DEFAULT_PREFERENCES, text ? JSON.parse(text) : null);
  } catch {
    return DEFAULT_PREFERENCES;
  }
}

export const preferences: Signal<Preferences> = signal(read());

// Changes some members and keeps the result.
export function updatePreferences(change: (p: Preferences) => Preferences): Preferences {
  const next = change(preferences.value);
  preferences.value = next;
  try {
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify(next));
  } catch {
    // not kept; the choice still holds in this window
  }
  return next;
}

// Follows changes another window made.
export function followPreferences(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === PREFERENCES_KEY) preferences.value = read();
  };
  addEventListener('storage', onStorage);
  return () => removeEventListener('storage', onStorage);
}

// Reads the store again (tests, and a window that starts late).
export function reloadPreferences(): void {
  preferences.value = read();
}
