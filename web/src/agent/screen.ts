// Letting the agent see the screen: captures and recognised text attached to
// the next turn, the screenshot timer, the ambient capture switches and the
// activity tracker. While privacy is on nothing is captured and each of
// these says so instead.

import { signal } from '@preact/signals';
import { errorText, failureOf, invoke, type AmbientCaptureSettings, type ScreenshotTimerStatus } from '../bridge';

// What goes with the next turn.
export interface Attachment {
  id: string;
  kind: 'screen' | 'timer' | 'activity' | 'overlay';
  // Pictures as data URLs.
  images: string[];
  // Text for the agent (recognised screen text, an activity summary).
  text?: string;
}
export const pending = signal<Attachment[]>([]);

export const timer = signal<{ running: boolean; intervalSecs: number }>({ running: false, intervalSecs: 0 });
export const ambient = signal<{ settings: AmbientCaptureSettings; eyeAwake: boolean } | null>(null);
export const tracker = signal<boolean | null>(null);

export const PRIVACY = 'privacy';
export const OCR_LIMIT = 4000;

export function attach(a: Attachment): void {
  pending.value = [...pending.value.filter((p) => p.id !== a.id), a];
}

export function detach(id: string): void {
  pending.value = pending.value.filter((p) => p.id !== id);
}

// Everything attached, handed to one turn and gone from the list.
export function takeAttachments(): Attachment[] {
  const taken = pending.value;
  pending.value = [];
  return taken;
}

export interface CaptureOutcome {
  attached: boolean;
  // Failures, each the command's own text; the capture keeps what worked.
  failures: string[];
}

// "Look at my screen": every display, and its text.
export async function lookAtScreen(privacy: boolean): Promise<CaptureOutcome> {
  if (privacy) return { attached: false, failures: [PRIVACY] };
  const failures: string[] = [];
  let images: string[] = [];
  try {
    images = (await invoke('capture_all_screens')).map((s) => s.data);
  } catch (e) {
    failures.push(errorText(e));
    try {
      images = [await invoke('capture_to_base64')];
    } catch (e2) {
      failures.push(errorText(e2));
    }
  }
  let text: string | undefined;
  try {
    const lines = await invoke('ocr_screen');
    text = lines.map((l) => l.text).join('\n').slice(0, OCR_LIMIT) || undefined;
  } catch (e) {
    failures.push(errorText(e));
  }
  if (!images.length && !text) return { attached: false, failures };
  attach({ id: 'screen', kind: 'screen', images, ...(text ? { text: `Text on the screen:\n${text}` } : {}) });
  return { attached: true, failures };
}

const LOOK_PHRASES = [
  /\blook at (my|the) screen\b/i,
  /\bwhat('s| is) on (my|the) screen\b/i,
  /\bsee (my|the) screen\b/i,
  /\bmira (mi|la) pantalla\b/i,
  /\bqu[eé] hay en (mi|la) pantalla\b/i,
  /\bschau (dir )?(auf )?(meinen|den) bildschirm\b/i,
  /\bwas ist auf (meinem|dem) bildschirm\b/i,
];

export function asksToLook(text: string): boolean {
  return LOOK_PHRASES.some((p) => p.test(text));
}

export const TIMER_SECS = 30;

function showTimer(s: ScreenshotTimerStatus): void {
  timer.value = { running: s.running, intervalSecs: s.interval_secs };
}

export async function startTimer(privacy: boolean, intervalSecs = TIMER_SECS): Promise<string | null> {
  if (privacy) return PRIVACY;
  return failureOf(invoke('start_screenshot_timer', { intervalSecs, jitter: true }).then(showTimer));
}

export async function stopTimer(): Promise<string | null> {
  return failureOf(invoke('stop_screenshot_timer').then(showTimer));
}

// "screenshot-timer://capture": the newest picture waits for the next turn.
export function onTimerCapture(data: string, privacy: boolean): void {
  if (privacy) return;
  attach({ id: 'timer', kind: 'timer', images: [data] });
}

export async function readAmbient(): Promise<string | null> {
  return failureOf(invoke('get_ambient_capture_status').then((s) => (ambient.value = s)));
}

export async function setAmbient(change: Partial<AmbientCaptureSettings>): Promise<string | null> {
  return failureOf(
    invoke('set_ambient_capture_settings', change).then((settings) => (ambient.value = { settings, eyeAwake: ambient.value?.eyeAwake ?? true })),
  );
}

export async function readTracker(): Promise<string | null> {
  return failureOf(invoke('activity_tracker_is_running').then((on) => (tracker.value = on)));
}

export async function setTracker(on: boolean, privacy: boolean): Promise<string | null> {
  if (on && privacy) return PRIVACY;
  const switched = await failureOf(invoke(on ? 'activity_tracker_start' : 'activity_tracker_stop'));
  return switched ?? readTracker();
}

export const RECENT_MINUTES = 15;

// What the tracker saw lately, and the desktop now, for the next turn.
export async function shareActivity(privacy: boolean): Promise<CaptureOutcome> {
  if (privacy) return { attached: false, failures: [PRIVACY] };
  const failures: string[] = [];
  const parts: string[] = [];
  try {
    const recent = (await invoke('activity_tracker_last_n_minutes', { minutes: RECENT_MINUTES })).trim();
    if (recent) parts.push(`What I did in the last ${RECENT_MINUTES} minutes:\n${recent}`);
  } catch (e) {
    failures.push(errorText(e));
  }
  try {
    const now = await invoke('activity_tracker_snapshot');
    parts.push(`My desktop now:\n${JSON.stringify({ active_window: now.active_window, visible_windows: now.visible_windows })}`);
  } catch (e) {
    failures.push(errorText(e));
  }
  if (!parts.length) return { attached: false, failures };
  attach({ id: 'activity', kind: 'activity', images: [], text: parts.join('\n\n') });
  return { attached: true, failures };
}

// Privacy turned on: the timer stops and nothing captured stays attached.
export async function enterPrivacy(): Promise<void> {
  pending.value = [];
  if (timer.value.running) await stopTimer();
}

export type Capability = 'screen_recording' | 'accessibility' | 'input_monitoring' | 'microphone';

export async function openPermission(capability: Capability): Promise<string | null> {
  return failureOf(invoke('open_activity_permission_settings', { capability }));
}

export function resetScreen(): void {
  pending.value = [];
  timer.value = { running: false, intervalSecs: 0 };
  ambient.value = null;
  tracker.value = null;
}
