// The voice settings: microphone and speakers, voice detection, the speech
// model, spoken replies, dictation and hold-to-talk. Choices the native side
// keeps no copy of are saved with the person's preferences, so the bar's
// voice loop applies them the next time it listens.

import { computed, signal } from '@preact/signals';
import { invoke, listen, type AudioDevice, type VadSettingsPayload, type WhisperStatus } from '../bridge';
import { t } from '../state/i18n';
import { preferences, updatePreferences } from '../state/preferences';
import { replyVoice } from '../voice/speak';
import { refuse, run, task } from '../ui/task';
import { checkModel, downloadModel as download, modelStatus, onModelProgress, resetSpeechModel, speechModel } from '../state/speechModel';

// --- devices -------------------------------------------------------------

export const devices = signal<{ inputs: AudioDevice[]; outputs: AudioDevice[]; selected: string | null }>({
  inputs: [],
  outputs: [],
  selected: null,
});
export const devicesTask = task();

export async function loadDevices(): Promise<void> {
  await run(devicesTask, async () => {
    const [inputs, outputs, selected] = await Promise.all([
      invoke('list_audio_input_devices'),
      invoke('list_audio_output_devices'),
      invoke('get_selected_audio_input_device'),
    ]);
    devices.value = { inputs, outputs, selected };
  });
}

// null: the system's microphone.
export async function selectInput(name: string | null): Promise<void> {
  if (name !== null && !devices.value.inputs.some((d) => d.name === name)) {
    refuse(devicesTask, t.value('settings:voice.unknownDevice', { name }));
    return;
  }
  const ok = await run(devicesTask, () => invoke('select_audio_input_device', { deviceId: name }), 'settings:saved');
  if (ok === undefined) return;
  updatePreferences((p) => ({ ...p, input: name }));
  devices.value = { ...devices.value, selected: name };
}

// --- voice detection -----------------------------------------------------

export const vad = signal<VadSettingsPayload | null>(null);
export const vadTask = task();

export async function loadVad(): Promise<void> {
  const config = await run(vadTask, () => invoke('get_vad_config'));
  if (config) vad.value = preferences.value.vad ?? config;
}

// The tuning's numbers (each with its own text); the switch is apart.
export type VadNumber = Exclude<keyof VadSettingsPayload, 'enabled'>;

// Whole counts and their ranges; the fractions lie in 0..1.
const COUNTS: Partial<Record<VadNumber, [number, number]>> = {
  hopSize: [1, 48_000],
  silenceChunks: [1, 1000],
  minSpeechChunks: [0, 1000],
  preSpeechChunks: [0, 1000],
  maxRecordingDurationSecs: [1, 600],
};
const FRACTIONS = ['sensitivityRms', 'peakThreshold', 'noiseGateThreshold'] as const;

export function vadProblem(c: VadSettingsPayload): string | null {
  for (const [name, [lo, hi]] of Object.entries(COUNTS) as [VadNumber, [number, number]][]) {
    const v = c[name];
    if (!Number.isInteger(v) || v < lo || v > hi) return t.value('settings:voice.vadCount', { name: t.value(`settings:voice.vad.${name}`), lo, hi });
  }
  for (const name of FRACTIONS) {
    const v = c[name];
    if (!Number.isFinite(v) || v < 0 || v > 1) return t.value('settings:voice.vadFraction', { name: t.value(`settings:voice.vad.${name}`) });
  }
  return null;
}

export async function saveVad(config: VadSettingsPayload): Promise<boolean> {
  const problem = vadProblem(config);
  if (problem) return refuse(vadTask, problem) ?? false;
  const ok = await run(vadTask, () => invoke('configure_vad', { config }), 'settings:saved');
  if (ok === undefined) return false;
  vad.value = config;
  updatePreferences((p) => ({ ...p, vad: config }));
  return true;
}

// --- the speech model ----------------------------------------------------

// The model's state is every window's (state/speechModel.ts); the task says
// what a check or the preloading here did.
export const model = computed(() => speechModel.value.status);
// Bytes so far while the model downloads, from whichever window started it.
export const modelDownload = computed(() => speechModel.value.download);
export const modelTask = task();

export async function loadModel(): Promise<void> {
  await run(modelTask, checkModel);
}

// The download's failure is the model's state: it replaces the progress,
// here and in the bar.
export async function downloadModel(): Promise<void> {
  const stop = listen('voice:model-download', onModelProgress);
  try {
    await run(
      modelTask,
      async () => {
        if (!(await download())) throw speechModel.value.error ?? '';
      },
      'settings:voice.modelReady',
    );
  } finally {
    stop();
  }
}

export async function preloadModel(): Promise<void> {
  const status = await run(modelTask, () => invoke('preload_local_whisper', {}), 'settings:voice.modelLoaded');
  if (status) modelStatus(status);
}

// --- spoken replies --------------------------------------------------------

export const testTask = task();
export const TEST_LIMIT = 300;

// Job numbers of test phrases, apart from the bar's replies (which count
// from 1), so the bar's speech follows its own jobs only.
let testJob = 1_000_000_000;

// Speaks a test phrase as replies are spoken: with the same voice, through
// the same queue. A stored key goes from the storage to the native side and
// is never shown.
export async function speakTest(text: string): Promise<void> {
  const phrase = text.trim();
  if (!phrase) return refuse(testTask, t.value('settings:voice.testEmpty'));
  if (phrase.length > TEST_LIMIT) return refuse(testTask, t.value('settings:voice.testLong', { limit: TEST_LIMIT }));
  await run(
    testTask,
    async () => {
      const how = await replyVoice();
      await invoke('voice_out_speak', { job: { id: testJob++, text: phrase, ...how } });
    },
    'settings:voice.testSpoken',
  );
}

export function setVoiceId(id: string): boolean {
  if (id.trim() && !/^[A-Za-z0-9]{8,64}$/.test(id.trim())) return refuse(testTask, t.value('settings:voice.badVoiceId')) ?? false;
  updatePreferences((p) => ({ ...p, speech: { ...p.speech, voiceId: id.trim() } }));
  testTask.value = { busy: false, error: null, done: 'settings:saved' };
  return true;
}

export function setSpeech(change: Partial<typeof preferences.value.speech>): void {
  updatePreferences((p) => ({ ...p, speech: { ...p.speech, ...change } }));
}

// --- dictation and hold-to-talk ------------------------------------------

export const holdTask = task();

export async function saveDictation(change: Partial<typeof preferences.value.dictation>): Promise<boolean> {
  const d = { ...preferences.value.dictation, ...change };
  const long = [d.vocabulary, d.blocklist].some((s) => s.length > 4000);
  if (long) return refuse(holdTask, t.value('settings:voice.listLong')) ?? false;
  const ok = await run(
    holdTask,
    () => invoke('dictation_configure', { enabled: d.enabled, chord: d.chord, vocabulary: d.vocabulary, blocklist: d.blocklist }),
    'settings:saved',
  );
  if (ok === undefined) return false;
  updatePreferences((p) => ({ ...p, dictation: d }));
  return true;
}

export async function setHoldToTalk(enabled: boolean): Promise<void> {
  const ok = await run(holdTask, () => invoke('hold_to_talk_set_enabled', { enabled }), 'settings:saved');
  if (ok !== undefined) updatePreferences((p) => ({ ...p, holdToTalk: enabled }));
}

export function resetVoiceSettings(): void {
  devices.value = { inputs: [], outputs: [], selected: null };
  vad.value = null;
  resetSpeechModel();
  for (const x of [devicesTask, vadTask, modelTask, testTask, holdTask]) x.value = { busy: false, error: null, done: null };
}
