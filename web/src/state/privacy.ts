// Privacy mode and stealth, as the native side holds them: read, then
// followed ("bar:privacy-mode") in every window that shows them, so the bar,
// the island's face, the dashboard and the settings say the same. Changed
// only through here.

import { signal, type ReadonlySignal } from '@preact/signals';
import { invoke, listen, type Unlisten } from '../bridge';
import { preferences, updatePreferences } from './preferences';

const on = signal(false);
export const privacy: ReadonlySignal<boolean> = on;

// Hidden from screen sharing and recordings; null until read.
const hidden = signal<boolean | null>(null);
export const stealth: ReadonlySignal<boolean | null> = hidden;

// What the shell said; also the "bar:privacy-mode" handler.
export function privacyChanged(value: boolean): void {
  on.value = value;
}

// Asks the shell; the switch turns once it agreed.
export async function setPrivacy(value: boolean): Promise<void> {
  await invoke('set_privacy_mode', { on: value });
  on.value = value;
}

// The shell forgets stealth on exit: the choice is kept with the page's
// preferences, and the bar applies it again at the next start.
export async function setStealth(value: boolean): Promise<void> {
  await invoke('set_content_protection_stealth', { enabled: value });
  hidden.value = value;
  if (preferences.value.stealth !== value) updatePreferences((p) => ({ ...p, stealth: value }));
}

export async function readStealth(): Promise<void> {
  hidden.value = await invoke('get_content_protection_stealth');
}

export async function readPrivacy(): Promise<void> {
  const [mode] = await Promise.all([invoke('get_privacy_mode'), readStealth()]);
  on.value = mode;
}

// For a window: the current values, then every change of privacy mode.
export function followPrivacy(): Unlisten {
  void readPrivacy().catch(() => {});
  return listen('bar:privacy-mode', privacyChanged);
}

// Back to the start (tests).
export function resetPrivacy(): void {
  on.value = false;
  hidden.value = null;
}
