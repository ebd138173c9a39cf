// The Today section's model: the stand-up, today's log, the last hours, the
// live state, the days with a log and the sessions of the chosen day, and the
// tracker's switch. Each piece loads on its own and keeps its own error, so
// one refusal leaves the rest showing.

import { computed, signal } from '@preact/signals';
import { errorText, invoke, type ActivitySession, type LiveState, type Standup } from '../bridge';
import { readTracker, setTracker, tracker } from '../agent/screen';
import { privacy } from '../state/privacy';

export { tracker };

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

export interface Loaded<T> {
  value: T | null;
  error: string | null;
}
const none = <T>(): Loaded<T> => ({ value: null, error: null });

export const standup = signal<Loaded<Standup>>(none());
export const summary = signal<Loaded<string>>(none());
export const recent = signal<Loaded<string> & { hours: number }>({ ...none<string>(), hours: 4 });
export const liveLog = signal<Loaded<string>>(none());
export const live = signal<Loaded<LiveState | null>>(none());
export const dates = signal<Loaded<string[]>>(none());
export const day = signal<string>(localDay(Date.now()));
export const sessions = signal<Loaded<ActivitySession[]>>(none());
export const trackerError = signal<string | null>(null);

export const SESSIONS_LIMIT = 500;

async function load<T>(target: { value: Loaded<T> }, call: () => Promise<T>): Promise<void> {
  try {
    target.value = { value: await call(), error: null };
  } catch (e) {
    target.value = { value: target.value.value, error: errorText(e) };
  }
}

// "YYYY-MM-DD" of the local day holding `ms`.
export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The local day's first and last millisecond; null for a malformed day.
export function dayRange(dayText: string): { fromMs: number; toMs: number } | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(dayText);
  if (!m) return null;
  const from = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (localDay(from.getTime()) !== dayText) return null;
  const next = new Date(from.getFullYear(), from.getMonth(), from.getDate() + 1);
  return { fromMs: from.getTime(), toMs: next.getTime() - 1 };
}

export async function loadSessions(dayText = day.value): Promise<void> {
  day.value = dayText;
  const range = dayRange(dayText);
  if (!range) {
    sessions.value = { value: [], error: null };
    return;
  }
  await load(sessions, async () => {
    const rows = await invoke('activity_sessions_sqlite', { ...range, limit: SESSIONS_LIMIT });
    // The person picked another day meanwhile: that day's answer counts.
    if (day.value !== dayText) return sessions.value.value ?? [];
    return [...rows].sort((a, b) => a.started_ms - b.started_ms);
  });
}

export async function loadRecent(hours = recent.value.hours): Promise<void> {
  recent.value = { ...recent.value, hours };
  try {
    const text = await invoke('activity_tracker_last_n_hours', { hours });
    if (recent.value.hours === hours) recent.value = { value: text, error: null, hours };
  } catch (e) {
    if (recent.value.hours === hours) recent.value = { ...recent.value, error: errorText(e) };
  }
}

export async function loadLive(): Promise<void> {
  await Promise.all([
    load(live, () => invoke('activity_live_state_sqlite')),
    load(liveLog, () => invoke('activity_tracker_live_state')),
  ]);
}

export async function loadToday(): Promise<void> {
  await Promise.all([
    load(standup, () => invoke('activity_standup', {})),
    load(summary, () => invoke('activity_tracker_today_summary')),
    load(dates, () => invoke('activity_tracker_available_dates')),
    loadRecent(),
    loadLive(),
    loadSessions(),
    readTracker().then((e) => (trackerError.value = e)),
  ]);
}

export async function switchTracker(on: boolean): Promise<void> {
  trackerError.value = await setTracker(on, privacy.value);
}

// The tracker's line: with privacy on nothing is recorded, whatever the
// switch says.
export const trackerLine = computed(() => {
  const on = tracker.value;
  if (on === null) return 'dashboard:today.trackerUnknown';
  if (privacy.value) return 'dashboard:today.trackerPaused';
  return on ? 'dashboard:today.trackerOn' : 'dashboard:today.trackerOff';
});

// A session's place on the day's line, as fractions of the day.
export function placeOnDay(s: ActivitySession, range: { fromMs: number; toMs: number }): { left: number; width: number } {
  const span = range.toMs + 1 - range.fromMs;
  const from = Math.max(s.started_ms, range.fromMs);
  const to = Math.min(Math.max(s.ended_ms, s.started_ms), range.toMs + 1);
  return { left: (from - range.fromMs) / span, width: Math.max(0, to - from) / span };
}
