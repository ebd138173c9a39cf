// The speech model download, offered where the person looks (the bar, the
// island's card, the first-run view), with its progress: the native side
// reports the bytes received ("voice:model-download") while it downloads.

import { errorText, invoke, type WhisperDownload } from '../bridge';
import { forgetModelCheck, say } from './listen';
import { download, problem } from './state';

let running: Promise<WhisperDownload | null> | null = null;
let lastError: string | null = null;

// The native text of the last failed download.
export function downloadError(): string | null {
  return lastError;
}

export function onDownloadProgress(p: { bytes: number; total: number | null }): void {
  if (download.value) download.value = { bytes: p.bytes, total: p.total };
}

// Downloads the model once however often it is asked; null when it failed
// (the problem then says why, with a retry).
export function downloadModel(): Promise<WhisperDownload | null> {
  running ??= (async () => {
    download.value = { bytes: 0, total: null };
    lastError = null;
    try {
      const done = await invoke('download_local_whisper_model', {});
      forgetModelCheck();
      if (problem.value?.kind === 'no-model' || problem.value?.kind === 'download-failed') problem.value = null;
      return done;
    } catch (e) {
      lastError = errorText(e);
      problem.value = say('download-failed', 'download-model', 'problem.downloadFailed', { why: lastError });
      return null;
    } finally {
      download.value = null;
      running = null;
    }
  })();
  return running;
}

// "12 of 148 MB", or "12 MB" while the size is not known.
export function progressWords(p: { bytes: number; total: number | null }): { done: number; total: number | null } {
  const mb = (n: number) => Math.round(n / 1e5) / 10;
  return { done: mb(p.bytes), total: p.total ? mb(p.total) : null };
}
