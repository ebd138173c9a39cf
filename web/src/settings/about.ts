// About: the program's name and version, this installation's identity, and
// a restart after the person confirms it.

import { signal } from '@preact/signals';
import { invoke, type AppInfo, type DeviceIdentity } from '../bridge';
import { run, task } from '../ui/task';

export const about = signal<{ info: AppInfo | null; version: string | null; device: DeviceIdentity | null }>({
  info: null,
  version: null,
  device: null,
});
export const aboutTask = task();
export const confirmingRestart = signal(false);

export async function loadAbout(): Promise<void> {
  await run(aboutTask, async () => {
    const [info, version, device] = await Promise.all([invoke('get_app_info'), invoke('get_app_version'), invoke('get_device_identity')]);
    about.value = { info, version, device };
  });
}

// The operating system as the web engine reports it. The command answers
// carry fixed texts of their own (`get_app_info`'s name, version and author,
// the device identity's `os`), so the page shows the package's name and
// version from the device identity and this.
export function systemName(agent = navigator.userAgent): string {
  if (/Android/.test(agent)) return 'Android';
  if (/Linux|X11/.test(agent)) return 'Linux';
  if (/Windows/.test(agent)) return 'Windows';
  if (/Mac OS X|Macintosh/.test(agent)) return 'macOS';
  return navigator.platform || '?';
}

export async function restart(): Promise<void> {
  await run(aboutTask, () => invoke('restart_app'));
  confirmingRestart.value = false;
}

export function resetAbout(): void {
  about.value = { info: null, version: null, device: null };
  aboutTask.value = { busy: false, error: null, done: null };
  confirmingRestart.value = false;
}
