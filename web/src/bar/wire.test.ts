import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { resetAssistant } from '../state/assistant';
import { BAR_WIDTH, collapsedHeight, EYE_HEIGHT, LINE_HEIGHT, togglePrivacy } from './intents';
import { clearProblem, meetProblem, resetVoice } from '../voice/state';
import { DEFAULT_LAYOUT, form, gaze, islandMode, layout, signedIn, slot } from './store';
import { startBar } from './wire';
import { privacy, privacyChanged } from '../state/privacy';
import { clearNotice, notice, showError } from '../state/notice';
import { setShown, shown } from '../state/window';
import { activeApp } from '../state/activeApp';
import { PREFERENCES_KEY, preferences, reloadPreferences } from '../state/preferences';
import { dockHidden } from './BarSettings';

const settle = () => new Promise((r) => setTimeout(r, 0));
const frames = { later: () => () => {} };

describe('the bar page with a fake native side', () => {
  let fake: FakeBridge;
  let stop: () => void;
  beforeEach(() => {
    resetAssistant();
    layout.value = DEFAULT_LAYOUT;
    privacyChanged(false);
    clearNotice();
    fake = installFakeBridge()
      .recorded('get_notch_layout')
      .on('get_privacy_mode', () => false)
      .recorded('island_mode', { island: true, supported: true })
      .on('hide_main_bar', () => null);
  });
  afterEach(() => {
    stop();
    useBridge(null);
  });

  it('asks for the notch layout at start and follows "bar:notch-layout"', async () => {
    stop = startBar({ scheduler: frames, voice: false });
    await settle();
    expect(layout.value.notchWidthLogical).toBe(188);
    fake.emit('bar:notch-layout', { ...DEFAULT_LAYOUT, barCollapsedHeightLogical: 91 });
    expect(layout.value.barCollapsedHeightLogical).toBe(91);
  });

  it('shows the layout call\'s error text where the person looks', async () => {
    fake.fail('get_notch_layout', 'Bar window not found');
    stop = startBar({ scheduler: frames, voice: false });
    await settle();
    expect(notice.value).toEqual({ text: 'Bar window not found', kind: 'error' });
  });

  it('turns the privacy switch only when the shell confirms it', async () => {
    stop = startBar({ scheduler: frames, voice: false });
    fake.on('set_privacy_mode', () => null);
    await togglePrivacy();
    expect(fake.callsOf('set_privacy_mode').map((c) => c.args)).toEqual([{ on: true }]);
    expect(privacy.value).toBe(false);
    fake.emit('bar:privacy-mode', true);
    expect(privacy.value).toBe(true);
    await togglePrivacy();
    expect(fake.callsOf('set_privacy_mode').at(-1)!.args).toEqual({ on: false });
  });

  it('keeps the switch and shows the error when privacy cannot be set', async () => {
    stop = startBar({ scheduler: frames, voice: false });
    fake.fail('set_privacy_mode', "invalid args `on` for command `set_privacy_mode`: expected bool");
    await togglePrivacy();
    expect(privacy.value).toBe(false);
    expect(notice.value?.kind).toBe('error');
  });

  it.each([
    ['bar:cursor-position', 0.4, () => gaze.value, 0.4],
    ['bar:cursor-position', 7, () => gaze.value, 1],
    ['bar:switch-slot', { slot: 3 }, () => slot.value, 3],
    ['bar:active-app', { name: 'Files', bundle_id: 'org.files', url: null }, () => activeApp.value?.name, 'Files'],
  ] as const)('%s with %j changes what the bar shows', (event, payload, read, want) => {
    stop = startBar({ scheduler: frames, voice: false });
    fake.emit(event, payload);
    expect(read()).toBe(want);
  });

  it('hides itself on "bar:hide" and comes back on "bar:show"', () => {
    stop = startBar({ scheduler: frames, voice: false });
    fake.emit('bar:hide', null);
    expect(shown.value).toBe(false);
    expect(fake.callsOf('hide_main_bar')).toHaveLength(1);
    fake.emit('bar:show', { originRatio: 0.5 });
    expect(shown.value).toBe(true);
  });

  it('takes no sign-in link it did not ask for', async () => {
    stop = startBar({ scheduler: frames, voice: false });
    fake.emit('deep-link-auth', 'derozovizaz://auth?code=secret');
    await settle();
    expect(signedIn.value).toBe(false);
    expect(notice.value).toBeNull();
  });

  it('grows the collapsed strip by the lines under it and shrinks it back', async () => {
    resetVoice();
    fake.on('plugin:window|set_size', () => null);
    stop = startBar({ scheduler: frames, voice: false });
    await settle();
    // The bar as the top surface, shown.
    islandMode.value = { island: false, supported: false };
    form.value = 'collapsed';
    const heights = () => fake.callsOf('plugin:window|set_size').map((c) => (c.args.value as { Logical: { height: number } }).Logical.height);
    // Nothing under the strip: the shell's size stands.
    expect(heights()).toEqual([]);
    const base = collapsedHeight(layout.value.barCollapsedHeightLogical);
    showError('Could not save');
    meetProblem({ kind: 'no-model', fix: 'download-model', text: 'No speech model' });
    clearNotice();
    clearProblem();
    expect(heights()).toEqual([base + LINE_HEIGHT, base + 2 * LINE_HEIGHT, base + LINE_HEIGHT, base]);
    // The island on top: the bar's size is the shell's.
    islandMode.value = { island: true, supported: true };
    showError('Could not save');
    expect(heights()).toHaveLength(4);
    islandMode.value = { island: false, supported: false };
  });

  it('grows into the tall eye view on the eye shortcut, telling the shell, and back', async () => {
    fake.on('set_bar_eye_view_tall', () => null).on('plugin:window|set_size', () => null).on('sync_bar_notch_show', () => null);
    stop = startBar({ scheduler: frames, voice: false, agent: false });
    form.value = 'collapsed';
    fake.emit('bar:toggle-eye', null);
    await settle();
    expect(form.value).toBe('eye');
    expect(fake.callsOf('set_bar_eye_view_tall').map((c) => c.args)).toEqual([{ tall: true }]);
    expect(fake.callsOf('plugin:window|set_size').at(-1)!.args).toEqual({ label: 'main', value: { Logical: { width: BAR_WIDTH, height: EYE_HEIGHT } } });
    fake.emit('bar:toggle-eye', null);
    await settle();
    expect(form.value).toBe('collapsed');
    expect(fake.callsOf('set_bar_eye_view_tall').map((c) => c.args)).toEqual([{ tall: true }, { tall: false }]);
  });

  it('keeps the bar inside a screen narrower than the bar', async () => {
    fake.on('set_bar_eye_view_tall', () => null).on('plugin:window|set_size', () => null).on('sync_bar_notch_show', () => null);
    // 1280 pixels at scale 2.
    Object.defineProperty(screen, 'width', { value: 640, configurable: true });
    onTestFinished(() => void delete (screen as { width?: number }).width);
    stop = startBar({ scheduler: frames, voice: false, agent: false });
    form.value = 'collapsed';
    fake.emit('bar:toggle-eye', null);
    await settle();
    expect(fake.callsOf('plugin:window|set_size').at(-1)!.args).toEqual({ label: 'main', value: { Logical: { width: 624, height: EYE_HEIGHT } } });
  });

  it("keeps the Dock icon choice the tray's check item made, for both switches", () => {
    localStorage.clear();
    reloadPreferences();
    stop = startBar({ scheduler: frames, voice: false });
    expect(dockHidden.value).toBe(true);
    fake.emit('bar:hide-dock-icon-changed', false);
    expect(preferences.value.bar.hideDockIcon).toBe(false);
    expect(dockHidden.value).toBe(false);
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY)!).bar.hideDockIcon).toBe(false);
    fake.emit('bar:hide-dock-icon-changed', true);
    expect(dockHidden.value).toBe(true);
  });

  it('stops hearing its events when it goes away', () => {
    stop = startBar({ scheduler: frames, voice: false });
    stop();
    expect(fake.listening('bar:privacy-mode')).toBe(false);
    expect(fake.listening('island:action')).toBe(false);
    stop = () => {};
  });
});
