// The speech model, one truth for every window that shows it (the bar's
// line and island card, the first-run view, the settings): the last check,
// the download while it runs, and the last download's failure. A window that
// finds the model in place says so to the others (through the storage all
// windows of the pages share), and they look again.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { errorText, invoke, listen, type WhisperDownload, type WhisperStatus } from '../bridge';
import { t } from './i18n';

export interface Progress {
  bytes: number;
  total: number | null;
}

export interface SpeechModel {
  status: WhisperStatus | null;
  download: Progress | null;
  // The native text of the last failed download, until the next try or a
  // check that finds the model.
  error: string | null;
}

// The model as a person knows it, from its file name: "ggml-base.en.bin" is
// the Base speech model for English. A name of another shape is shown as it is.
export function modelLabel(fileName: string): string {
  const m = /^ggml-(tiny|base|small|medium|large(?:-v\d+)?(?:-turbo)?)(\.en)?(?:-q\d+_\d+)?\.bin$/.exec(fileName);
  if (!m) return fileName;
  const size = m[1]!.replace(/^./, (c) => c.toUpperCase()).replace(/-/g, ' ');
  return t.value(m[2] ? 'speechModel.english' : 'speechModel.multilingual', { size });
}

const NONE: SpeechModel = { status: null, download: null, error: null };
const state = signal<SpeechModel>(NONE);
export const speechModel: ReadonlySignal<SpeechModel> = state;
export const modelPresent = computed(() => state.value.status?.model_present === true);

const FOUND_KEY = 'talvex.speechModelFound';

function tellOtherWindows(): void {
  try {
    localStorage.setItem(FOUND_KEY, String(Date.now()));
  } catch {
    // the other windows see it at their next check
  }
}

function put(change: Partial<SpeechModel>): void {
  state.value = { ...state.value, ...change };
}

// Looks; a model found clears the last failure and tells the other windows.
export async function checkModel(): Promise<WhisperStatus> {
  const status = await invoke('get_local_whisper_status', {});
  const found = status.model_present && !state.value.status?.model_present;
  put(status.model_present ? { status, error: null } : { status });
  if (found) tellOtherWindows();
  return status;
}

// Keeps a status another command answered (preloading).
export function modelStatus(status: WhisperStatus): void {
  put({ status });
}

export function onModelProgress(p: Progress): void {
  if (state.value.download) put({ download: { bytes: p.bytes, total: p.total } });
}

let running: Promise<WhisperDownload | null> | null = null;

// One download however often it is asked; null when it failed (`error` says
// why).
export function downloadModel(): Promise<WhisperDownload | null> {
  running ??= (async () => {
    put({ download: { bytes: 0, total: null }, error: null });
    try {
      const done = await invoke('download_local_whisper_model', {});
      const loaded = state.value.status?.model_loaded ?? false;
      put({
        download: null,
        status: { model_name: done.model_name, model_path: done.model_path, model_present: true, model_size_bytes: done.bytes, model_loaded: loaded },
      });
      tellOtherWindows();
      await checkModel().catch(() => undefined);
      return done;
    } catch (e) {
      put({ download: null, error: errorText(e) });
      return null;
    } finally {
      running = null;
    }
  })();
  return running;
}

// The person dismissed the failure.
export function forgetFailure(): void {
  if (state.value.error) put({ error: null });
}

// For a window that shows the model: its progress, and what another window
// found.
export function followModel(): () => void {
  const stop = listen('voice:model-download', onModelProgress);
  const onStorage = (e: StorageEvent) => {
    if (e.key === FOUND_KEY) void checkModel().catch(() => undefined);
  };
  addEventListener('storage', onStorage);
  return () => {
    stop();
    removeEventListener('storage', onStorage);
  };
}

// Back to the start (tests).
export function resetSpeechModel(): void {
  state.value = NONE;
  running = null;
}
