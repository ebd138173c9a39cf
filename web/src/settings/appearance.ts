// Appearance: island or bar at the top, the eyes, the notch style, the
// background, and how the bar behaves (moving it, on top, the Dock icon).

import { signal } from '@preact/signals';
import { invoke, type IslandEyesStatus, type IslandModeStatus } from '../bridge';
import { preferences, updatePreferences, type Preferences } from '../state/preferences';
import { t } from '../state/i18n';
import { backgrounds } from '../extensions/model';
import { refuse, run, task } from '../ui/task';

export const island = signal<IslandModeStatus | null>(null);
export const eyes = signal<IslandEyesStatus | null>(null);
export const lookTask = task();

export async function loadLooks(): Promise<void> {
  await run(lookTask, async () => {
    const [mode, e] = await Promise.all([invoke('island_mode'), invoke('island_eyes')]);
    island.value = mode;
    eyes.value = e;
  });
}

export async function setIsland(on: boolean): Promise<void> {
  if (on && island.value && !island.value.supported) {
    refuse(lookTask, t.value('settings:look.noIsland'));
    return;
  }
  const mode = await run(lookTask, () => invoke('island_set_mode', { island: on }));
  if (mode) island.value = mode;
}

export async function setEyes(on: boolean): Promise<void> {
  const e = await run(lookTask, () => invoke('island_set_eyes', { eyes: on }));
  if (e) eyes.value = e;
}

type BarKey = keyof Preferences['bar'];

const BAR_CALLS: Record<BarKey, (on: boolean) => Promise<unknown>> = {
  moveable: (on) => invoke('set_bar_moveable', { moveable: on }),
  alwaysOnTop: (on) => invoke('set_bar_always_on_top', { enabled: on }),
  hideDockIcon: (on) => invoke('set_hide_dock_icon', { hide: on }),
  notchStyle: (on) => invoke('set_bar_notch_style', { notchStyle: on }),
};

export const barTask = task();

export async function setBar(key: BarKey, on: boolean): Promise<void> {
  const ok = await run(barTask, () => BAR_CALLS[key](on));
  if (ok !== undefined) updatePreferences((p) => ({ ...p, bar: { ...p.bar, [key]: on } }));
}

// null: no background.
export function chooseBackground(id: string | null): boolean {
  if (id !== null && !backgrounds.value.some((b) => b.id === id)) return refuse(barTask, t.value('settings:look.unknownBackground')) ?? false;
  updatePreferences((p) => ({ ...p, background: id }));
  return true;
}

export const chosenBackground = () => preferences.value.background;

export function resetAppearance(): void {
  island.value = null;
  eyes.value = null;
  lookTask.value = { busy: false, error: null, done: null };
  barTask.value = { busy: false, error: null, done: null };
}
