// The speech model download, offered where the person looks (the bar, the
// island's card, the first-run view). The model's state and the download
// itself are kept in state/speechModel.ts, which every window reads; this is
// the voice loop's side of it.

import type { WhisperDownload } from '../bridge';
import { downloadModel as download, speechModel } from '../state/speechModel';
import { forgetModelCheck } from './listen';

export { onModelProgress as onDownloadProgress } from '../state/speechModel';

// The native text of the last failed download.
export function downloadError(): string | null {
  return speechModel.value.error;
}

// Null when it failed (the shown problem then says why, with a retry).
export async function downloadModel(): Promise<WhisperDownload | null> {
  const done = await download();
  if (done) forgetModelCheck();
  return done;
}

