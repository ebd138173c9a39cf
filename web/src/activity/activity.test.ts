import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge, type ActivitySession, type FrameHit } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { createFrameSearch, highlight, SEARCH_DEBOUNCE_MS } from './search';
import {
  AFTER_SWITCH_MS,
  dayRange,
  day,
  followToday,
  loadSessions,
  placeOnDay,
  REFRESH_MS,
  sessions,
  standup,
  standupSpan,
  switchTracker,
  tracker,
  trackerError,
  trackerLine,
} from './today';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';
import { formatTime, formatWhen } from '../state/i18n';
import { readTracker } from '../agent/screen';
import { followPrivacy, privacyChanged } from '../state/privacy';

const hit = (id: number, text: string): FrameHit => ({ id, app_name: 'Editor', window_name: 'notes', captured_ms: 1, full_text: text });

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  useBridge(null);
});

describe('frame search', () => {
  it('asks once after the typing pauses, with the last text', async () => {
    fake.on('activity_search_frames', ({ query }) => [hit(1, `saw ${query}`)]);
    const search = createFrameSearch();
    for (const q of ['i', 'in', 'inv', 'invoice']) {
      search.setQuery(q);
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
    }
    expect(fake.callsOf('activity_search_frames')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('activity_search_frames').map((c) => c.args.query)).toEqual(['invoice']);
    expect(search.state.value.hits.map((h) => h.full_text)).toEqual(['saw invoice']);
    expect(search.state.value.answered).toBe('invoice');
  });

  it('drops an older answer that arrives after a newer one', async () => {
    const slow = deferred<FrameHit[]>();
    fake.on('activity_search_frames', ({ query }) => (query === 'old' ? slow.promise : [hit(2, 'new text')]));
    const search = createFrameSearch();
    search.setQuery('old');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    search.setQuery('new');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(search.state.value.answered).toBe('new');
    slow.resolve([hit(1, 'old text')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(search.state.value.hits.map((h) => h.id)).toEqual([2]);
    expect(search.state.value.answered).toBe('new');
  });

  it('a blank question clears without asking; a refusal shows its text', async () => {
    fake.fail('activity_search_frames', 'activity db not initialized');
    const search = createFrameSearch();
    search.setQuery('x');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(search.state.value.error).toBe('activity db not initialized');
    search.setQuery('   ');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(fake.callsOf('activity_search_frames')).toHaveLength(1);
    expect(search.state.value).toMatchObject({ hits: [], error: null });
  });

  it('a range change asks again with the range', async () => {
    fake.on('activity_search_frames', () => []);
    const search = createFrameSearch();
    search.setQuery('plan');
    search.setRange({ fromMs: 10, toMs: 20 });
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    expect(fake.callsOf('activity_search_frames').map((c) => c.args)).toEqual([{ query: 'plan', fromMs: 10, toMs: 20, limit: 50 }]);
  });
});

describe('highlight', () => {
  const marked = (pieces: { text: string; hit: boolean }[]) => pieces.filter((p) => p.hit).map((p) => p.text);
  it.each([
    ['Quarterly Invoice sent', 'invoice', ['Invoice']],
    ['plan the plan', 'PLAN', ['plan', 'plan']],
    ['alpha beta gamma', 'gamma "alpha"', ['alpha', 'gamma']],
    ['nothing here', 'zebra', []],
    ['<b>tag</b>', 'tag', ['tag']],
  ])('%s / %s', (text, query, want) => {
    const pieces = highlight(text, query);
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    expect(marked(pieces)).toEqual(want);
  });

  it('cuts a long text around the first match', () => {
    const text = `${'a '.repeat(400)}needle${' b'.repeat(400)}`;
    const pieces = highlight(text, 'needle', 100);
    const shown = pieces.map((p) => p.text).join('');
    expect(shown.startsWith('…') && shown.endsWith('…')).toBe(true);
    expect(shown.length).toBeLessThanOrEqual(102);
    expect(marked(pieces)).toEqual(['needle']);
  });
});

describe('the day', () => {
  it('a day is its local midnight to the next', () => {
    const r = dayRange('2026-03-29')!;
    expect(new Date(r.fromMs).getHours()).toBe(0);
    expect(new Date(r.toMs + 1).getDate()).toBe(30);
    expect(dayRange('2026-02-30')).toBeNull();
    expect(dayRange('yesterday')).toBeNull();
  });

  it('sessions of the picked day are asked for that day, oldest first; a late answer for another day is dropped', async () => {
    const first = deferred<ActivitySession[]>();
    const row = (app: string, started: number): ActivitySession => ({ app_name: app, window_title: null, document: null, started_ms: started, ended_ms: started + 60_000, duration_secs: 60 });
    const a = dayRange('2026-05-01')!;
    const b = dayRange('2026-05-02')!;
    fake.on('activity_sessions_sqlite', ({ fromMs }) => (fromMs === a.fromMs ? first.promise : [row('B2', b.fromMs + 2000), row('B1', b.fromMs + 1000)]));
    const old = loadSessions('2026-05-01');
    await loadSessions('2026-05-02');
    first.resolve([row('A', a.fromMs)]);
    await old;
    expect(day.value).toBe('2026-05-02');
    expect(sessions.value.value?.map((s) => s.app_name)).toEqual(['B1', 'B2']);
    expect(fake.callsOf('activity_sessions_sqlite')[1]!.args).toMatchObject({ fromMs: b.fromMs, toMs: b.toMs });
  });

  it('places a session on the day and clips one running past midnight', () => {
    const r = dayRange('2026-05-01')!;
    const s = { app_name: 'x', window_title: null, document: null, started_ms: r.fromMs + 12 * 3_600_000, ended_ms: r.toMs + 3_600_000, duration_secs: 0 };
    expect(placeOnDay(s, r)).toEqual({ left: 0.5, width: 0.5 });
  });
});

describe('the tracker switch', () => {
  afterEach(() => privacyChanged(false));

  it('refuses to start while privacy is on and says so', async () => {
    fake.on('activity_tracker_start', () => null);
    privacyChanged(true);
    await switchTracker(true);
    expect(fake.callsOf('activity_tracker_start')).toHaveLength(0);
    expect(trackerError.value).toBe('privacy');
  });

  it('does not say it records while privacy is on, and says so again once it is off', async () => {
    fake.on('activity_tracker_is_running', () => true).on('get_privacy_mode', () => false).on('get_content_protection_stealth', () => false);
    const stop = followPrivacy();
    await readTracker();
    await vi.waitFor(() => expect(fake.callsOf('get_privacy_mode')).toHaveLength(1));
    expect(trackerLine.value).toBe('dashboard:today.trackerOn');
    fake.emit('bar:privacy-mode', true);
    expect(trackerLine.value).toBe('dashboard:today.trackerPaused');
    fake.emit('bar:privacy-mode', false);
    expect(trackerLine.value).toBe('dashboard:today.trackerOn');
    stop();
  });

  it('starts and reads the state back; a refusal shows its text', async () => {
    fake.on('get_privacy_mode', () => false).on('activity_tracker_start', () => null).on('activity_tracker_is_running', () => true);
    await switchTracker(true);
    expect(tracker.value).toBe(true);
    expect(trackerError.value).toBeNull();
    fake.fail('activity_tracker_stop', 'tracker busy');
    await switchTracker(false);
    expect(trackerError.value).toBe('tracker busy');
  });
});

describe('Today while it is shown', () => {
  let hidden = false;
  const report = (switches: number) => ({ from_unix_ms: 0, to_unix_ms: 1, total_switches: switches, apps: [] });
  const setHidden = (on: boolean) => {
    hidden = on;
    document.dispatchEvent(new Event('visibilitychange'));
  };
  const reads = () => fake.callsOf('activity_standup').length;
  beforeEach(() => {
    hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    let switches = 0;
    fake.on('activity_standup', () => report(switches++)).on('activity_tracker_last_n_hours', () => 'log');
  });
  afterEach(() => {
    Reflect.deleteProperty(document, 'hidden');
    activeCharacter.value = DEFAULT_CHARACTER;
  });

  it('reads again after a switch of app and on its timer, not while hidden, at once when shown again', async () => {
    const stop = followToday();
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(1);
    fake.emit('bar:active-app', { name: 'Editor', bundle_id: 'editor', url: null });
    fake.emit('bar:active-app', { name: 'Browser', bundle_id: 'browser', url: null });
    await vi.advanceTimersByTimeAsync(AFTER_SWITCH_MS);
    expect(reads()).toBe(2);
    expect(standup.value.value?.total_switches).toBe(1);
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(reads()).toBe(3);

    setHidden(true);
    fake.emit('bar:active-app', { name: 'Editor', bundle_id: 'editor', url: null });
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 3);
    expect(reads()).toBe(3);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads()).toBe(4);

    stop();
    fake.emit('bar:active-app', { name: 'Browser', bundle_id: 'browser', url: null });
    await vi.advanceTimersByTimeAsync(REFRESH_MS * 2);
    expect(reads()).toBe(4);
    expect(fake.listening('bar:active-app')).toBe(false);
  });

  it("asks for the active character's switches, where they are kept", async () => {
    activeCharacter.value = 'mira.png';
    const stop = followToday();
    await vi.advanceTimersByTimeAsync(0);
    activeCharacter.value = DEFAULT_CHARACTER;
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    stop();
    expect(fake.callsOf('activity_standup').map((c) => c.args)).toEqual([{ characterId: 'mira.png' }, { characterId: null }]);
  });

  it('an earlier read answering last does not replace a later one', async () => {
    const slow = deferred<ReturnType<typeof report>>();
    let n = 0;
    fake.on('activity_standup', () => (n++ === 0 ? slow.promise : report(7)));
    const stop = followToday();
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    slow.resolve(report(1));
    await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(standup.value.value?.total_switches).toBe(7);
  });

  it('left open over midnight, the sessions move on to the new day; a picked day stays', async () => {
    vi.setSystemTime(new Date(2026, 4, 1, 23, 59, 50));
    fake.on('activity_sessions_sqlite', () => []);
    day.value = '2026-05-01';
    const stop = followToday();
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    expect(day.value).toBe('2026-05-02');
    await loadSessions('2026-04-20');
    await vi.advanceTimersByTimeAsync(REFRESH_MS);
    stop();
    expect(day.value).toBe('2026-04-20');
  });
});

describe("the stand-up's span", () => {
  const at = (d: number, h: number, m: number) => new Date(2026, 4, d, h, m).getTime();
  it.each([
    ['within the day: times', at(2, 6, 15), at(2, 7, 15), at(2, 7, 15), formatTime],
    ['24 hours back: with the dates', at(1, 7, 15), at(2, 7, 15), at(2, 7, 15), formatWhen],
    ['a row from yesterday: with the dates', at(1, 20, 0), at(1, 21, 0), at(2, 7, 15), formatWhen],
  ])('%s', (_what, from, to, made, format) => {
    expect(standupSpan(from, to, made)).toEqual({ from: format(from), to: format(to) });
  });
});
