// Privacy mode, as the native side holds it: read once and then followed
// through "bar:privacy-mode" in every window that shows it, so the bar, the
// island's face, the dashboard and the settings say the same.

import { signal, type ReadonlySignal } from '@preact/signals';
import { invoke, listen, type Unlisten } from '../bridge';

const on = signal(false);
export const privacy: ReadonlySignal<boolean> = on;

// What the shell said; also the "bar:privacy-mode" handler.
export function privacyChanged(value: boolean): void {
  on.value = value;
}

// Asks the shell; the switch turns when it answers (and when its event comes).
export async function setPrivacy(value: boolean): Promise<void> {
  await invoke('set_privacy_mode', { on: value });
  on.value = value;
}

export async function readPrivacy(): Promise<void> {
  on.value = await invoke('get_privacy_mode');
}

// For windows other than the bar: the current value, then every change.
export function followPrivacy(): Unlisten {
  void readPrivacy().catch(() => {});
  return listen('bar:privacy-mode', privacyChanged);
}
