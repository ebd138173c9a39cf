// The microphone while someone needs it: hands-free listening, a held
// dictation chord, hold-to-talk. The first to ask starts the native capture
// with voice detection (after the permission, the microphone and the speech
// model are checked); polling runs at a steady pace only while it runs, a bit
// faster while speech comes in, so a finished utterance is taken soon after
// it closes. Each utterance goes to the router; the last to let go stops the
// capture. A failure is said with its fix and stops everything cleanly.

import { errorText, invoke, type VadSettingsPayload, type VoiceSegmentPoll, type VoiceSegmentStatus } from '../bridge';
import { t } from '../state/i18n';
import { preferences } from '../state/preferences';
import { clearProblem, meetProblem, say, setVoice, voice, type Problem } from './state';
import { checkModel } from '../state/speechModel';

export type Owner = 'hands-free' | 'dictation' | 'talk';

export interface Segment {
  samples: number[];
  durationMs: number;
  // performance.now() when the page took it.
  takenAt: number;
  // How long the poll that brought it waited after the one before, and how
  // long that poll's answer took.
  pollGapMs: number;
  pollMs: number;
  // Long speech: the pieces of it already sent for their text while the
  // person went on (see followLong), and where the last one ended.
  early?: { utterance: number; pieces: number; upTo: number };
}

// Between utterances nothing can close: a slow look is enough. While one
// runs, the next look comes shortly before its silence can close it.
export const PACE_IDLE_MS = 250;
export const PACE_SPEECH_MS = 25;
// The detector's default silence that closes an utterance (45 chunks of 1024
// samples at 44.1 kHz).
export const DEFAULT_SILENCE_LIMIT_MS = 1044;
// A microphone that gives nothing this long, while reopened, ends listening.
export const LOST_LIMIT_MS = 8000;
export const BARGE_IN_MIN_SPEECH_MS = 300;
// Polls after a split, looking for the utterance it closed.
const DRAIN_POLLS = 20;
// Long speech, hands-free: once an utterance has this much speech, it is
// followed as it grows, and what was said up to each pause (of at least
// PIECE_PAUSE_MS, shorter than the silence that closes it) is sent for its
// text while the person goes on, at most one piece per MIN_PIECE_SAMPLES.
// When it closes only the rest is left to transcribe.
export const LONG_SPEECH_MS = 12_000;
export const PIECE_PAUSE_MS = 200;
export const MIN_PIECE_SAMPLES = 16000 * 6;

const DEFAULT_VAD: VadSettingsPayload = {
  enabled: true,
  hopSize: 1024,
  sensitivityRms: 0.012,
  peakThreshold: 0.035,
  silenceChunks: 45,
  minSpeechChunks: 7,
  preSpeechChunks: 12,
  noiseGateThreshold: 0.003,
  maxRecordingDurationSecs: 180,
};

const owners = new Set<Owner>();
let router: (segment: Segment) => void = () => {};
let pieceRouter: (samples: number[], utterance: number) => void = () => {};
// The long utterance followed: its id, its samples so far (-1..1), and the
// ends of the pieces cut from it.
interface Followed {
  id: number;
  samples: number[];
  cuts: number[];
}
let followed: Followed | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let serial: Promise<unknown> = Promise.resolve();
let starting: Promise<boolean> | null = null;
let running = false;
let lostSince: number | null = null;
let lastPoll = 0;
let modelChecked = false;
let silenceLimitMs = DEFAULT_SILENCE_LIMIT_MS;
// Raised at every start and stop; a poll of an older capture is passed over.
let generation = 0;

export function setRouter(next: (segment: Segment) => void): void {
  router = next;
}

export function setPieceRouter(next: (samples: number[], utterance: number) => void): void {
  pieceRouter = next;
}

export function capturing(): boolean {
  return running;
}

export function holds(owner: Owner): boolean {
  return owners.has(owner);
}

// Runs `fn` after every poll and drain before it.
function inTurn<T>(fn: () => Promise<T>): Promise<T> {
  const next = serial.then(fn, fn);
  serial = next.catch(() => undefined);
  return next;
}

export function micProblem(code: string): Problem {
  if (code.includes('MIC_PERMISSION_NOT_DETERMINED')) return say('mic-undecided', 'allow-mic', 'problem.micUndecided');
  if (code.includes('MIC_PERMISSION_')) return say('mic-denied', 'sound-settings', 'problem.micDenied');
  return say('no-mic', 'sound-settings', 'problem.micFailed', { why: code });
}

// Whether the page may open the microphone; the problem when not.
async function permitted(): Promise<Problem | null> {
  let p = await invoke('check_microphone_permission');
  if (p === 'not_determined') p = await invoke('request_microphone_permission');
  if (p === 'authorized' || p === 'unsupported') return null;
  return p === 'not_determined' ? say('mic-undecided', 'allow-mic', 'problem.micUndecided') : say('mic-denied', 'sound-settings', 'problem.micDenied');
}

async function modelMissing(): Promise<Problem | null> {
  if (modelChecked) return null;
  const s = await checkModel();
  if (!s.model_present) return say('no-model', 'download-model', 'problem.noModel', { model: s.model_name });
  modelChecked = true;
  return null;
}

// The model went missing or came: look again at the next start.
export function forgetModelCheck(): void {
  modelChecked = false;
}

async function startCapture(): Promise<boolean> {
  setVoice({ listen: 'starting' });
  try {
    const blocked = (await permitted()) ?? (await modelMissing());
    if (blocked) return fail(blocked);
    const devices = await invoke('list_audio_input_devices');
    if (devices.length === 0) return fail(say('no-mic', 'sound-settings', 'problem.noMic'));
    const prefs = preferences.value;
    if (prefs.input !== null) await invoke('select_audio_input_device', { deviceId: prefs.input });
    if (prefs.vad) await invoke('configure_vad', { config: prefs.vad });
    silenceLimitMs = silenceLimit(prefs.vad ?? (await invoke('get_vad_config').catch(() => null)) ?? DEFAULT_VAD);
    try {
      await invoke('start_voice_segment_capture');
    } catch (e) {
      return fail(micProblem(errorText(e)));
    }
    generation++;
    running = true;
    followed = null;
    lostSince = null;
    lastPoll = performance.now();
    clearProblem();
    setVoice({ listen: 'on', lost: null, heard: null });
    console.info('voice: listening');
    await invoke('voice_out_configure_barge_in', { enabled: prefs.speech.bargeIn, minSpeechMs: BARGE_IN_MIN_SPEECH_MS }).catch(() => {});
    // The engine loads while the person starts talking.
    invoke('preload_local_whisper', {}).catch((e: unknown) =>
      void stopAll(say('engine', 'retry', 'problem.engine', { why: errorText(e) })),
    );
    schedule(PACE_IDLE_MS);
    return true;
  } catch (e) {
    return fail(say('engine', 'retry', 'problem.checkFailed', { why: errorText(e) }));
  }
}

function fail(p: Problem): false {
  meetProblem(p);
  owners.clear();
  setVoice({ listen: 'off', hearing: false, holding: null });
  return false;
}

// Someone needs the microphone; false (with the problem shown) when it
// cannot be had.
export async function acquire(owner: Owner): Promise<boolean> {
  owners.add(owner);
  if (running) return true;
  starting ??= startCapture().finally(() => (starting = null));
  const ok = await starting;
  if (ok && owners.size === 0) await stopCapture();
  return ok && owners.has(owner);
}

// Lets go; the capture stops with the last one.
export async function release(owner: Owner): Promise<void> {
  owners.delete(owner);
  if (owners.size === 0 && running) await stopCapture();
}

async function stopCapture(): Promise<void> {
  running = false;
  followed = null;
  generation++;
  if (timer) clearTimeout(timer);
  timer = null;
  setVoice({ listen: 'off', hearing: false, lost: null });
  console.info('voice: listening ended');
  await invoke('voice_out_configure_barge_in', { enabled: false, minSpeechMs: BARGE_IN_MIN_SPEECH_MS }).catch(() => {});
  await invoke('stop_voice_segment_capture').catch((e: unknown) => {
    meetProblem(say('no-mic', 'sound-settings', 'problem.micFailed', { why: errorText(e) }));
  });
}

// Ends every use of the microphone, saying why when there is a problem.
export async function stopAll(why?: Problem): Promise<void> {
  owners.clear();
  setVoice({ holding: null });
  if (why) meetProblem(why);
  if (running) await stopCapture();
  else setVoice({ listen: 'off', hearing: false });
}

// The silence that closes an utterance under these settings, as the native
// detector derives it.
export function silenceLimit(config: VadSettingsPayload): number {
  const unit = Math.max(config.hopSize, 256);
  const ms = Math.floor((config.silenceChunks * unit * 1000) / 44100);
  return Math.max(200, Math.min(6000, Number.isFinite(ms) ? ms : 6000));
}

// When to look next after a status.
export function nextLook(status: { speech_active: boolean; silence_ms: number }, limitMs: number): number {
  if (!status.speech_active) return PACE_IDLE_MS;
  const left = limitMs - status.silence_ms;
  return Math.max(PACE_SPEECH_MS, Math.min(PACE_IDLE_MS, left - PACE_SPEECH_MS));
}

function schedule(ms: number): void {
  if (!running || timer) return;
  timer = setTimeout(() => {
    timer = null;
    void inTurn(pollOnce).then((answer) => {
      if (answer) schedule(nextLook(answer.status, silenceLimitMs));
    });
  }, ms);
}

async function pollOnce(): Promise<VoiceSegmentPoll | null> {
  if (!running) return null;
  const gen = generation;
  const sent = performance.now();
  let answer: VoiceSegmentPoll;
  try {
    answer = await invoke('poll_voice_segment');
  } catch (e) {
    if (gen === generation) void stopAll(say('no-mic', 'sound-settings', 'problem.micFailed', { why: errorText(e) }));
    return null;
  }
  if (gen !== generation) return null;
  const gap = sent - lastPoll;
  lastPoll = sent;
  const s = answer.status;
  const wasHearing = voice.value.hearing;
  setVoice({ hearing: s.speech_active, device: s.capture_device, fallback: s.input_fallback });
  if (s.capture_running && !s.capture_alive && s.capture_error) {
    const now = Date.now();
    if (lostSince === null) {
      lostSince = now;
      // What was said before the microphone went is kept.
      if (wasHearing) await invoke('split_voice_utterance').catch(() => false);
    }
    setVoice({ lost: s.capture_error });
    if (now - lostSince > LOST_LIMIT_MS) {
      void stopAll(say('mic-lost', 'sound-settings', 'problem.micLost', { why: s.capture_error }));
      return null;
    }
  } else if (lostSince !== null) {
    lostSince = null;
    setVoice({ lost: null });
  }
  if (answer.segment) {
    const takenAt = performance.now();
    const segment: Segment = { samples: answer.segment.samples, durationMs: answer.segment.duration_ms, takenAt, pollGapMs: gap, pollMs: takenAt - sent };
    const early = earlyPart(segment.samples);
    if (early) segment.early = early;
    router(segment);
  } else if (await followLong(s, gen)) {
    return null;
  }
  return answer;
}

// The pieces already cut from this segment, when it is the utterance
// followed (its start is the followed samples); the follow ends with it.
function earlyPart(samples: number[]): Segment['early'] | undefined {
  const f = followed;
  followed = null;
  if (!f || !f.cuts.length) return undefined;
  const upTo = f.cuts.at(-1)!;
  if (samples.length < upTo) return undefined;
  // The segment's samples are the peeked ones, written another way.
  for (const i of [0, upTo >> 1, upTo - 1]) if (Math.abs(samples[i]! - f.samples[i]!) > 1e-3) return undefined;
  return { utterance: f.id, pieces: f.cuts.length, upTo };
}

// Follows a long utterance (see LONG_SPEECH_MS); true when the capture
// changed meanwhile.
async function followLong(s: VoiceSegmentStatus, gen: number): Promise<boolean> {
  if (!s.speech_active || s.utterance_ms < LONG_SPEECH_MS || !owners.has('hands-free') || owners.size > 1) return false;
  let peek;
  try {
    peek = await invoke('peek_voice_utterance', { id: followed?.id ?? 0, offset: followed?.samples.length ?? 0 });
  } catch {
    // Without the peek the utterance is transcribed whole when it closes.
    return false;
  }
  if (gen !== generation) return true;
  // Another utterance: it comes from its first sample.
  if (!followed || followed.id !== peek.id) followed = { id: peek.id, samples: [], cuts: [] };
  const f = followed;
  for (const x of peek.samples) f.samples.push(x / 32767);
  const from = f.cuts.at(-1) ?? 0;
  if (s.silence_ms >= PIECE_PAUSE_MS && f.samples.length - from >= MIN_PIECE_SAMPLES) {
    // Cut in the middle of the pause.
    const cut = Math.max(from + 1, f.samples.length - Math.floor((s.silence_ms * 16) / 2));
    f.cuts.push(cut);
    pieceRouter(f.samples.slice(from, cut), f.id);
  }
  return false;
}

// Closes the running utterance and takes every utterance still queued, so
// nothing said before a chord's release is lost.
export function drain(): Promise<void> {
  return inTurn(async () => {
    if (!running) return;
    await invoke('split_voice_utterance').catch(() => false);
    for (let i = 0; i < DRAIN_POLLS; i++) {
      const answer = await pollOnce();
      if (!answer || (!answer.segment && answer.status.pending_segments === 0)) return;
    }
  });
}

// Back to the start (tests).
export function resetListening(): void {
  owners.clear();
  if (timer) clearTimeout(timer);
  timer = null;
  running = false;
  starting = null;
  serial = Promise.resolve();
  lostSince = null;
  followed = null;
  modelChecked = false;
  silenceLimitMs = DEFAULT_SILENCE_LIMIT_MS;
  generation++;
}
