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

export async function restart(): Promise<void> {
  await run(aboutTask, () => invoke('restart_app'));
  confirmingRestart.value = false;
}

export function resetAbout(): void {
  about.value = { info: null, version: null, device: null };
  aboutTask.value = { busy: false, error: null, done: null };
  confirmingRestart.value = false;
}
