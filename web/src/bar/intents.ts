// What the person asks of the bar. Every call that fails shows its error
// text on the bar's notice line; the bar stays usable.

import { batch } from '@preact/signals';
import { errorText, invoke, type AnswerOf, type ArgsOf, type CallName } from '../bridge';
import { assistant } from '../state/assistant';
import { dispatchIslandAction } from '../state/actions';
import { form, showMenu, type BarForm } from './store';
import { t } from '../state/i18n';
import { privacy } from '../state/privacy';
import { clearNotice, notice, showError, showInfo } from '../state/notice';

type ArgsParam<C extends CallName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

// A call whose failure is shown; answers undefined when it failed.
export async function attempt<C extends CallName>(cmd: C, ...args: ArgsParam<C>): Promise<AnswerOf<C> | undefined> {
  try {
    return await invoke(cmd, ...args);
  } catch (e) {
    showError(errorText(e));
    return undefined;
  }
}

export const BAR_WIDTH = 760;
export const EXPANDED_HEIGHT = 520;
export const FIRST_RUN_HEIGHT = 560;
export const EYE_HEIGHT = 300;

// The bar's collapsed height in points, as the shell sizes it.
export function collapsedHeight(layoutHeight: number | null): number {
  return (layoutHeight ?? 54) + 10;
}

// One line under the strip (a notice, the voice line) with its margin.
export const LINE_HEIGHT = 46;

// The bar's width in points, as the shell sizes it: BAR_WIDTH, or the
// screen less 8 points at each side when it is narrower (1280 pixels at
// scale 2 are 640 points, and the strip ran off both sides).
export function barWidth(screenWidth: number = globalThis.screen?.width ?? 0): number {
  return screenWidth > 0 ? Math.max(1, Math.min(BAR_WIDTH, screenWidth - 16)) : BAR_WIDTH;
}

export async function resize(height: number): Promise<void> {
  await attempt('plugin:window|set_size', { label: 'main', value: { Logical: { width: barWidth(), height } } });
}

// Shows one of the bar's forms, telling the shell first so its placement
// and auto-hide follow.
export async function setForm(next: BarForm): Promise<void> {
  const before = form.value;
  if (before === next) return;
  batch(() => {
    form.value = next;
    showMenu(false);
  });
  if (before === 'first-run') await attempt('set_bar_first_run_modal', { active: false });
  if (before === 'expanded') await attempt('set_bar_popover_expanded', { expanded: false });
  // The shell sizes the bar back when the eye view stops being tall.
  if (before === 'eye') await attempt('set_bar_eye_view_tall', { tall: false });
  if (next === 'expanded') {
    await attempt('set_bar_popover_expanded', { expanded: true });
    await resize(EXPANDED_HEIGHT);
  } else if (next === 'eye') {
    // Tall: the shell keeps it under the notch and leaves its size to us.
    await attempt('set_bar_eye_view_tall', { tall: true });
    await resize(EYE_HEIGHT);
  } else if (next === 'first-run') {
    await attempt('set_bar_first_run_modal', { active: true });
  } else {
    await attempt('sync_bar_notch_show', { force: true });
  }
  // For the page journeys: drawn, and the window sized to it.
  console.info(`bar: ${next} shown`);
}

export function toggleExpanded(): Promise<void> {
  return setForm(form.value === 'expanded' ? 'collapsed' : 'expanded');
}

// The switch turns only when the shell says so ("bar:privacy-mode").
export async function togglePrivacy(): Promise<void> {
  await attempt('set_privacy_mode', { on: !privacy.value });
}

export function submitRequest(text: string): boolean {
  const body = text.trim();
  if (!body) return false;
  const replyTo = assistant.value.replyTo?.jobId;
  dispatchIslandAction(replyTo ? { type: 'submit', text: body, replyTo } : { type: 'submit', text: body });
  return true;
}

export async function openDashboard(path = '/'): Promise<void> {
  showMenu(false);
  await attempt('open_dashboard', { path });
}

export async function hideBar(): Promise<void> {
  showMenu(false);
  await attempt('hide_main_bar');
}

export async function quit(): Promise<void> {
  showMenu(false);
  await attempt('plugin:process|exit', { code: 0 });
}

export async function signIn(): Promise<void> {
  showMenu(false);
  // The sign-in and the agent tool behind it are not in the strip's script.
  const { startSignIn } = await import('../agent/signIn');
  const result = await startSignIn();
  if (result.ok) showInfo(t.value('bar.signInOpened'));
  else if ('error' in result) showError(result.error);
  else {
    // Nothing to open: say so, and show where the agent's own sign-in is.
    showInfo(t.value('bar.signInNotConfigured'));
    await setForm('expanded');
  }
}

export function dismissNotice(): void {
  clearNotice();
}
