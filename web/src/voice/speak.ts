// Speaking replies: the reply growing in the conversation is cut into
// sentences, each queued natively with voice_out_speak as soon as it is
// whole; the "voice-out" events say when speech plays and ends. A new turn
// drops what was not said yet; stop, Escape and the stop-speech shortcut end
// it at once. Speech held back (quiet mode, a call, a muted output) or failed
// never touches the reply itself: it stays in the conversation.

import { errorText, invoke, type SpeakJob, type VoiceOutEvent } from '../bridge';
import { t } from '../state/i18n';
import { preferences } from '../state/preferences';
import { takeSentences } from './sentences';
import { meetProblem, say, setVoice, voice } from './state';

export const VOICE_KEY = 'talvex.voice.elevenlabsApiKey';

interface Line {
  id: string;
  // Characters of the line already queued (or passed over).
  spoken: number;
  // Whether this reply may be spoken, and with which voice.
  voice: Promise<Omit<SpeakJob, 'id' | 'text'> | null>;
  stopped: boolean;
}

let line: Line | null = null;
let nextJob = 1;
const jobs = new Set<number>();
let queue: Promise<unknown> = Promise.resolve();
let escapeArmed = false;
// Playback paused because the person spoke over it; the next utterance decides.
let barged = false;

function armEscape(on: boolean): void {
  if (on === escapeArmed) return;
  escapeArmed = on;
  invoke('set_speech_escape_armed', { armed: on }).catch(() => {});
}

function speechFailed(why: string): void {
  meetProblem(say('speech-out', 'voice-settings', 'problem.speechFailed', { why }));
}

// The voice for one reply, or null when speech is held back now (said why).
async function voiceForReply(): Promise<Omit<SpeakJob, 'id' | 'text'> | null> {
  try {
    const hygiene = await invoke('get_voice_hygiene_state');
    if (hygiene.holdSpeech) {
      const reason = hygiene.quiet.reasons[0] ?? (hygiene.output.silent ? 'muted' : 'manual');
      setVoice({ held: t.value(`voice:held.${reason}`) });
      console.info(`voice: reply not spoken (${reason})`);
      return null;
    }
  } catch {
    // Without the snapshot the reply is spoken: being heard beats silence.
  }
  setVoice({ held: null });
  const how = await replyVoice();
  console.info(`voice: speaking a reply with ${how.provider === 'system' ? 'the system voice' : 'the outside voice service'}`);
  return how;
}

// The voice replies are spoken with: the outside voice service when its key
// is stored, the system voice otherwise.
export async function replyVoice(): Promise<Omit<SpeakJob, 'id' | 'text'>> {
  let key: string | null = null;
  try {
    key = await invoke('secure_storage_get', { key: VOICE_KEY });
  } catch {
    key = null;
  }
  if (!key) return { provider: 'system' };
  const voiceId = preferences.value.speech.voiceId.trim();
  return { provider: 'elevenlabs', apiKey: key, ...(voiceId ? { voiceId } : {}) };
}

function enqueue(owner: Line, text: string): void {
  queue = queue.then(async () => {
    const how = await owner.voice;
    if (!how || owner.stopped || line !== owner) return;
    const id = nextJob++;
    jobs.add(id);
    setVoice({ speaking: true });
    try {
      await invoke('voice_out_speak', { job: { id, text, ...how } });
    } catch (e) {
      jobs.delete(id);
      if (!jobs.size) setVoice({ speaking: false });
      speechFailed(errorText(e));
    }
  });
}

// The reply line `id` now reads `text`; `final` once it grows no more.
export function followReply(id: string, text: string, final: boolean, always = false): void {
  if (!always && !preferences.value.speech.speakReplies) return;
  if (!line || line.id !== id) line = { id, spoken: 0, voice: voiceForReply(), stopped: false };
  if (line.stopped) return;
  const taken = takeSentences(text, line.spoken, final);
  line.spoken = taken.next;
  for (const s of taken.sentences) enqueue(line, s);
}

// Speaking turned on: the reply line goes on from where it stands.
export function startAt(id: string, length: number): void {
  line = { id, spoken: length, voice: voiceForReply(), stopped: false };
}

// A whole text said at once (a skill's answer), whatever the switch says.
export function speakText(id: string, text: string): void {
  line = null;
  followReply(id, text, true, true);
}

// A new turn: what was not said of the last reply is dropped.
export async function newTurn(): Promise<void> {
  if (line) line.stopped = true;
  line = null;
  barged = false;
  if (!jobs.size && !voice.value.speaking) return;
  await invoke('voice_out_drop_pending').catch((e: unknown) => speechFailed(errorText(e)));
}

// Stops all speech now.
export async function stopSpeech(alreadyStopped = false): Promise<void> {
  if (line) line.stopped = true;
  jobs.clear();
  barged = false;
  setVoice({ speaking: false });
  armEscape(false);
  if (!alreadyStopped) await invoke('voice_out_stop').catch((e: unknown) => speechFailed(errorText(e)));
}

// After a barge-in: the utterance was nothing, so the reply goes on.
export async function resumeAfterBargeIn(): Promise<void> {
  if (!barged) return;
  barged = false;
  await invoke('voice_out_resume').catch(() => false);
}

export function bargedIn(): boolean {
  return barged;
}

export function onVoiceOut(e: VoiceOutEvent): void {
  switch (e.kind) {
    case 'job-start':
      setVoice({ speaking: true });
      armEscape(true);
      return;
    case 'job-end':
      if (e.id !== undefined) jobs.delete(e.id);
      if (e.error) speechFailed(e.error);
      return;
    case 'idle':
      if (voice.value.speaking) console.info('voice: speech ended');
      jobs.clear();
      barged = false;
      setVoice({ speaking: false });
      armEscape(false);
      if (e.error) speechFailed(e.error);
      return;
    case 'barge-in':
      barged = true;
      return;
  }
}

export async function applyVolume(): Promise<void> {
  await invoke('voice_out_set_volume', { level: preferences.value.speech.volume }).catch(() => {});
}

// At start: speech still playing from before a reload, and the volume.
export async function startSpeaker(): Promise<void> {
  await applyVolume();
  try {
    const s = await invoke('voice_out_status');
    setVoice({ speaking: s.speaking });
  } catch {
    // not known: nothing plays as far as the page knows
  }
}

export function resetSpeaker(): void {
  line = null;
  jobs.clear();
  queue = Promise.resolve();
  escapeArmed = false;
  barged = false;
  nextJob = 1;
}
