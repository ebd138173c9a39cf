// Privacy and capture: privacy mode, stealth, what ambient capture may take,
// the screenshot timer, the drawings kept on disk, and who has the pointer.

import { signal } from '@preact/signals';
import { invoke, type AmbientCaptureSettings, type SavedDrawing, type ScreenshotTimerStatus, type TakebackStatus } from '../bridge';
import { t } from '../state/i18n';
import { refuse, run, task } from '../ui/task';
import { readPrivacy, resetPrivacy, setPrivacy as setPrivacyMode, setStealth as setStealthMode } from '../state/privacy';

// Privacy mode and stealth are kept in state/privacy.ts; this group's task
// says what failed beside the switches.
export const privacyTask = task();

export function loadPrivacy(): Promise<unknown> {
  return run(privacyTask, readPrivacy);
}

export function setPrivacy(on: boolean): Promise<unknown> {
  return run(privacyTask, () => setPrivacyMode(on));
}

export function setStealth(on: boolean): Promise<unknown> {
  return run(privacyTask, () => setStealthMode(on));
}

// --- ambient capture ----------------------------------------------------------

export const ambient = signal<AmbientCaptureSettings | null>(null);
export const ambientTask = task();
export const MAX_OCR_CHARS = 100_000;

export async function loadAmbient(): Promise<void> {
  const s = await run(ambientTask, () => invoke('get_ambient_capture_settings'));
  if (s) ambient.value = s;
}

export async function saveAmbient(change: Partial<AmbientCaptureSettings>): Promise<boolean> {
  if (change.maxOcrChars !== undefined && (!Number.isInteger(change.maxOcrChars) || change.maxOcrChars < 0 || change.maxOcrChars > MAX_OCR_CHARS)) {
    return refuse(ambientTask, t.value('settings:privacy.badChars', { max: MAX_OCR_CHARS })) ?? false;
  }
  const s = await run(ambientTask, () => invoke('set_ambient_capture_settings', change), 'settings:saved');
  if (s) ambient.value = s;
  return s !== undefined;
}

// --- screenshot timer and pointer ----------------------------------------------

export const timer = signal<ScreenshotTimerStatus | null>(null);
export const takeback = signal<TakebackStatus | null>(null);
export const deskTask = task();

export async function loadDesk(): Promise<void> {
  await run(deskTask, async () => {
    const [s, tb] = await Promise.all([invoke('screenshot_timer_status'), invoke('cursor_takeback_status')]);
    timer.value = s;
    takeback.value = tb;
  });
}

export async function pointer(what: 'resume' | 'stop'): Promise<void> {
  await run(deskTask, () => invoke(what === 'resume' ? 'cursor_takeback_resume' : 'cursor_takeback_stop'));
  const failed = deskTask.value.error;
  await loadDesk();
  if (failed) deskTask.value = { ...deskTask.value, error: failed };
}

// --- saved drawings -------------------------------------------------------------

export const drawings = signal<SavedDrawing[]>([]);
export const drawingsTask = task();
export const confirmingForget = signal(false);

export async function loadDrawings(): Promise<void> {
  const list = await run(drawingsTask, () => invoke('visual_overlay_drawings'));
  if (list) drawings.value = [...list].sort((a, b) => b.createdMs - a.createdMs);
}

export async function replay(id: string): Promise<void> {
  await run(drawingsTask, () => invoke('visual_overlay_replay', { request: { id } }), 'settings:privacy.replayed');
}

export async function forgetDrawings(): Promise<boolean> {
  const ok = await run(drawingsTask, () => invoke('visual_overlay_forget_drawings'), 'settings:privacy.forgotten');
  confirmingForget.value = false;
  if (ok === undefined) return false;
  drawings.value = [];
  return true;
}

export function resetPrivacySettings(): void {
  resetPrivacy();
  ambient.value = null;
  timer.value = null;
  takeback.value = null;
  drawings.value = [];
  confirmingForget.value = false;
  for (const x of [privacyTask, ambientTask, deskTask, drawingsTask]) x.value = { busy: false, error: null, done: null };
}
