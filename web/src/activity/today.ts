// The Today section's model: the stand-up, today's log, the last hours, the
// live state, the days with a log and the sessions of the chosen day, and the
// tracker's switch. Each piece loads on its own and keeps its own error, so
// one refusal leaves the rest showing. While the section is shown it reads
// them again (`followToday`), so what it says keeps up with the tracker.

import { computed, signal } from '@preact/signals';
import { errorText, invoke, listen, type ActivitySession, type LiveState, type Standup } from '../bridge';
import { readTracker, setTracker, tracker } from '../agent/screen';
import { privacy } from '../state/privacy';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';
import { formatTime, formatWhen } from '../state/i18n';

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

// Reads follow each other on a timer and on every switch of app: only the
// answer to the latest read of a piece is shown.
const asked = new WeakMap<object, number>();

async function load<T>(target: { value: Loaded<T> }, call: () => Promise<T>): Promise<void> {
  const mine = (asked.get(target) ?? 0) + 1;
  asked.set(target, mine);
  try {
    const value = await call();
    if (asked.get(target) === mine) target.value = { value, error: null };
  } catch (e) {
    if (asked.get(target) === mine) target.value = { value: target.value.value, error: errorText(e) };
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

// The switches are kept in memory under the active character, so the
// stand-up asks for that character's.
function characterId(): string | null {
  return activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
}

export async function loadToday(): Promise<void> {
  await Promise.all([
    load(standup, () => invoke('activity_standup', { characterId: characterId() })),
    load(summary, () => invoke('activity_tracker_today_summary')),
    load(dates, () => invoke('activity_tracker_available_dates')),
    loadRecent(),
    loadLive(),
    loadSessions(),
    readTracker().then((e) => (trackerError.value = e)),
  ]);
}

// While shown: read again every so often, and shortly after each switch of
// app (its record is written beside the event, not before it).
export const REFRESH_MS = 30_000;
export const AFTER_SWITCH_MS = 1_500;

// The day that was today at the last read: a section left open over
// midnight moves on to the new day unless another day was picked.
let readOn = localDay(Date.now());

function refresh(): Promise<void> {
  const today = localDay(Date.now());
  if (day.value === readOn) day.value = today;
  readOn = today;
  return loadToday();
}

// Follows what the section summarises while it is shown; nothing runs while
// the window is hidden, and showing it again reads at once. Answers the stop.
export function followToday(): () => void {
  let every: ReturnType<typeof setInterval> | undefined;
  let soon: ReturnType<typeof setTimeout> | undefined;
  const pause = () => {
    clearInterval(every);
    clearTimeout(soon);
    every = soon = undefined;
  };
  const run = () => {
    if (every === undefined) every = setInterval(() => void refresh(), REFRESH_MS);
  };
  const onVisibility = () => {
    if (document.hidden) return pause();
    void refresh();
    run();
  };
  const unlisten = listen('bar:active-app', () => {
    if (document.hidden) return;
    clearTimeout(soon);
    soon = setTimeout(() => {
      soon = undefined;
      void refresh();
    }, AFTER_SWITCH_MS);
  });
  document.addEventListener('visibilitychange', onVisibility);
  // Said on the console once the first reads are in: the page journeys use
  // the section only after it.
  void refresh().then(() => console.info('activity: today loaded'));
  if (!document.hidden) run();
  return () => {
    pause();
    unlisten();
    document.removeEventListener('visibilitychange', onVisibility);
  };
}

// A span of the stand-up as the page names it: times alone when both ends
// fall on the day the report was made, with the dates otherwise (its 24
// hours reach into yesterday).
export function standupSpan(fromMs: number, toMs: number, madeMs: number): { from: string; to: string } {
  const made = localDay(madeMs);
  const show = localDay(fromMs) === made && localDay(toMs) === made ? formatTime : formatWhen;
  return { from: show(fromMs), to: show(toMs) };
}

export async function switchTracker(on: boolean): Promise<void> {
  trackerError.value = await setTracker(on, privacy.value);
  // For the page journeys: what the switch holds now.
  console.info(`activity: tracker ${tracker.value ? 'on' : 'off'}`);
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
