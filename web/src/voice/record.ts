// Recording without voice detection (the voice panel's Record): the microphone is
// captured whole, its level shown while it runs, and at the end what was
// said is transcribed as one request. It uses the same capture as listening,
// so the two take turns: a recording ends listening, listening ends it.

import { errorText, invoke } from '../bridge';
import { t } from '../state/i18n';
import { capturing, micProblem, stopAll } from './listen';
import { heard, transcribe } from './hear';
import { toSpeechRate } from './samples';
import { meetProblem, say, setVoice, voice } from './state';
import { showError, showInfo } from '../state/notice';

export const LEVEL_PACE_MS = 100;
// The native buffer holds 180 s; the recording ends before it is full.
export const MAX_RECORDING_MS = 175_000;

let timer: ReturnType<typeof setTimeout> | null = null;
let startedAt = 0;

function tick(): void {
  timer = setTimeout(() => {
    timer = null;
    void invoke('get_audio_rms_level').then(
      (level) => {
        if (!voice.value.recording) return;
        setVoice({ level: level ?? 0 });
        if (performance.now() - startedAt >= MAX_RECORDING_MS) void stopRecording();
        else tick();
      },
      () => voice.value.recording && tick(),
    );
  }, LEVEL_PACE_MS);
}

export async function startRecording(): Promise<void> {
  if (voice.value.recording) return;
  if (capturing()) await stopAll();
  try {
    await invoke('clear_audio_buffer_cmd');
    await invoke('start_system_audio_capture');
  } catch (e) {
    meetProblem(micProblem(errorText(e)));
    return;
  }
  startedAt = performance.now();
  setVoice({ recording: true, level: 0 });
  showInfo(t.value('voice:record.started'));
  tick();
}

export async function stopRecording(): Promise<void> {
  if (!voice.value.recording) return;
  if (timer) clearTimeout(timer);
  timer = null;
  setVoice({ recording: false, level: 0 });
  let samples: number[] = [];
  try {
    // The whole recording as the capture holds it, before the capture stops.
    const audio = await invoke('get_captured_audio');
    samples = toSpeechRate(audio.samples, audio.sample_rate, audio.channels);
  } catch (e) {
    showError(errorText(e));
  }
  await invoke('stop_system_audio_capture').catch(() => {});
  await invoke('clear_audio_buffer_cmd').catch(() => {});
  if (!samples.length) {
    showInfo(t.value('voice:nothingHeard'));
    return;
  }
  try {
    const { text } = await transcribe(samples);
    if (text) await heard(text);
    else showInfo(t.value('voice:nothingHeard'));
  } catch (e) {
    meetProblem(say('engine', 'retry', 'problem.engine', { why: errorText(e) }));
  }
}

export function toggleRecording(): Promise<void> {
  return voice.value.recording ? stopRecording() : startRecording();
}

export function resetRecording(): void {
  if (timer) clearTimeout(timer);
  timer = null;
}
