// The bar's own switches, in the popover: pin, moving it, the notch style,
// stealth, the Dock icon, and which surface sits at the top.

import { computed, signal, type Signal } from '@preact/signals';
import { t } from '../state/i18n';
import { errorText } from '../bridge';
import { attempt } from './intents';
import { alwaysOnTop, docked, islandMode, moveable, setIslandMode } from './store';
import { Switch } from '../ui/Switch';
import { readStealth, setStealth, stealth } from '../state/privacy';
import { showError } from '../state/notice';
import { DEFAULT_PREFERENCES, preferences, updatePreferences, type Preferences } from '../state/preferences';

export const notchStyle = signal(true);
// The kept choice, which Settings shows too and the tray's clicks change.
export const dockHidden = computed(() => preferences.value.bar.hideDockIcon);

// Switches the shell does not report back: the page's value turns when the
// call succeeds (attempt answers undefined only on failure).
async function flip(value: Signal<boolean>, call: (next: boolean) => Promise<unknown>): Promise<void> {
  const next = !value.value;
  if ((await call(next)) !== undefined) value.value = next;
}

export const toggles = {
  // Turned by "bar:always-on-top-changed".
  pin: () => attempt('set_bar_always_on_top', { enabled: !alwaysOnTop.value }),
  moveable: () => flip(moveable, (on) => kept(attempt('set_bar_moveable', { moveable: on }), (p) => ({ ...p, bar: { ...p.bar, moveable: on } }))),
  notchStyle: () =>
    flip(notchStyle, (on) => kept(attempt('set_bar_notch_style', { notchStyle: on }), (p) => ({ ...p, bar: { ...p.bar, notchStyle: on } }))),
  stealth: () => setStealth(stealth.value !== true).catch((e: unknown) => showError(errorText(e))),
  dock: () => {
    const on = !dockHidden.value;
    return kept(attempt('set_hide_dock_icon', { hide: on }), (p) => ({ ...p, bar: { ...p.bar, hideDockIcon: on } }));
  },
  island: async () => {
    const mode = await attempt('island_set_mode', { island: !islandMode.value.island });
    if (mode) setIslandMode(mode);
  },
};

export async function backToPlace(): Promise<void> {
  await attempt('position_main_window_top_center', { overlay: false });
}

// A switch the shell took is kept with the other choices, so Settings and
// the next start see it.
async function kept<T>(call: Promise<T | undefined>, change: (p: Preferences) => Preferences): Promise<T | undefined> {
  const done = await call;
  if (done !== undefined) updatePreferences(change);
  return done;
}

// The shell starts every run with its own defaults: the choices kept in the
// page that differ from them are applied again.
const BAR_AGAIN: { [K in keyof Preferences['bar']]: (on: boolean) => Promise<unknown> } = {
  moveable: (on) => attempt('set_bar_moveable', { moveable: on }),
  alwaysOnTop: (on) => attempt('set_bar_always_on_top', { enabled: on }),
  hideDockIcon: (on) => attempt('set_hide_dock_icon', { hide: on }),
  notchStyle: (on) => attempt('set_bar_notch_style', { notchStyle: on }),
};

export async function loadBarSettings(): Promise<void> {
  const stored = preferences.value;
  for (const key of Object.keys(BAR_AGAIN) as (keyof Preferences['bar'])[]) {
    if (stored.bar[key] !== DEFAULT_PREFERENCES.bar[key]) await BAR_AGAIN[key](stored.bar[key]);
  }
  moveable.value = stored.bar.moveable;
  notchStyle.value = stored.bar.notchStyle;
  if (stored.stealth) await setStealth(true).catch((e: unknown) => showError(errorText(e)));
  try {
    await readStealth();
  } catch {
    // unknown: shown off, as the shell starts
  }
}

// One on/off row; the agent's screen switches and the voice panel use it too.
export function BarSettings() {
  return (
    <section class="bar-settings" aria-labelledby="bar-settings-title">
      <h2 id="bar-settings-title">{t.value('bar.settingsTitle')}</h2>
      <ul>
        <Switch label={t.value('bar.pin')} on={alwaysOnTop.value} onToggle={toggles.pin} />
        <Switch label={t.value('bar.moveable')} on={moveable.value} onToggle={toggles.moveable} />
        <Switch label={t.value('bar.notchStyle')} on={notchStyle.value} onToggle={toggles.notchStyle} />
        <Switch label={t.value('bar.stealth')} on={stealth.value === true} onToggle={toggles.stealth} />
        <Switch label={t.value('bar.hideDock')} on={dockHidden.value} onToggle={toggles.dock} />
        <Switch
          label={t.value('bar.useIsland')}
          on={islandMode.value.island}
          onToggle={toggles.island}
          disabled={!islandMode.value.supported && !islandMode.value.island}
        />
      </ul>
      {!docked.value && (
        <button type="button" class="secondary" onClick={() => void backToPlace()}>
          {t.value('bar.backToPlace')}
        </button>
      )}
      <button type="button" class="secondary" onClick={() => void attempt('restart_app')}>
        {t.value('bar.restart')}
      </button>
    </section>
  );
}
