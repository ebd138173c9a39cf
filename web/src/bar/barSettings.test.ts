import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { preferences, reloadPreferences } from '../state/preferences';
import { setStealth } from '../settings/privacy';
import { setBar } from '../settings/appearance';
import { stealth } from '../state/privacy';
import { dockHidden, loadBarSettings, toggles } from './BarSettings';
import { moveable } from './store';

// The shell starts every run with stealth off and its own bar defaults; a
// start is a fresh fake bridge over the same page storage.
function shell(): FakeBridge {
  let protectedNow = false;
  return installFakeBridge()
    .on('get_content_protection_stealth', () => protectedNow)
    .on('set_content_protection_stealth', ({ enabled }) => {
      protectedNow = enabled;
      return null;
    })
    .on('set_hide_dock_icon', () => null)
    .on('set_bar_moveable', () => null)
    .on('set_bar_always_on_top', () => null)
    .on('set_bar_notch_style', () => null);
}

describe('the bar switches across a restart', () => {
  beforeEach(() => {
    localStorage.clear();
    reloadPreferences();
  });
  afterEach(() => useBridge(null));

  it('applies nothing on a first start: the kept defaults are the shell\'s own', async () => {
    const fake = shell();
    await loadBarSettings();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['get_content_protection_stealth']);
    expect(stealth.value).toBe(false);
    expect(dockHidden.value).toBe(true);
  });

  it.each([
    ['the bar', () => toggles.stealth()],
    ['Settings', () => setStealth(true)],
  ])('keeps stealth turned on from %s and applies it again at the next start', async (_where, turnOn) => {
    shell();
    await turnOn();
    expect(preferences.value.stealth).toBe(true);
    // Restart: the shell has forgotten it.
    const next = shell();
    reloadPreferences();
    await loadBarSettings();
    expect(next.callsOf('set_content_protection_stealth').map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(stealth.value).toBe(true);
  });

  it('applies the kept bar switches that differ from the shell\'s start', async () => {
    shell();
    await toggles.moveable();
    await toggles.dock();
    const next = shell();
    reloadPreferences();
    await loadBarSettings();
    expect(next.callsOf('set_bar_moveable').map((c) => c.args)).toEqual([{ moveable: true }]);
    expect(next.callsOf('set_hide_dock_icon').map((c) => c.args)).toEqual([{ hide: false }]);
    expect(next.callsOf('set_bar_always_on_top')).toEqual([]);
    expect(moveable.value).toBe(true);
    expect(dockHidden.value).toBe(false);
  });

  it("the bar's Dock switch shows what Settings chose, and flips from there", async () => {
    const fake = shell();
    await setBar('hideDockIcon', false);
    expect(dockHidden.value).toBe(false);
    await toggles.dock();
    expect(fake.callsOf('set_hide_dock_icon').map((c) => c.args)).toEqual([{ hide: false }, { hide: true }]);
    expect(preferences.value.bar.hideDockIcon).toBe(true);
  });

  it('keeps nothing the shell refused', async () => {
    shell().fail('set_content_protection_stealth', 'no window');
    await toggles.stealth();
    expect(preferences.value.stealth).toBe(false);
  });
});
