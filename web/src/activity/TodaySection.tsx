// Today: what the tracker saw, the search over the screen text, the chosen
// day's sessions on a line, and the tracker's switch.

import { useEffect, useMemo, useRef } from 'preact/hooks';
import { formatTime, formatWhen, t } from '../state/i18n';
import { Markdown } from '../agent/markdown';
import type { FrameHit } from '../bridge';
import { createFrameSearch, highlight, type SearchRange } from './search';
import {
  dates,
  day,
  dayRange,
  followToday,
  live,
  liveLog,
  loadLive,
  loadRecent,
  loadSessions,
  localDay,
  placeOnDay,
  recent,
  sessions,
  standup,
  standupSpan,
  summary,
  switchTracker,
  tracker,
  trackerError,
  trackerLine,
} from './today';
import '../ui/section.css';
import './activity.css';


function minutes(secs: number): string {
  if (secs < 60) return t.value('dashboard:today.seconds', { n: secs });
  const m = Math.round(secs / 60);
  return m < 60 ? t.value('dashboard:today.minutes', { n: m }) : t.value('dashboard:today.hours', { h: Math.floor(m / 60), m: m % 60 });
}

// Each app keeps its colour on the day's line.
const HUES = ['--blue', '--purple', '--green', '--orange', '--red'];
function hueOf(app: string): string {
  let h = 0;
  for (const c of app) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return HUES[h % HUES.length]!;
}

function Problem({ text }: { text: string | null }) {
  return text ? <p class="sec-error" role="alert">{text}</p> : null;
}

function TrackerSwitch() {
  const on = tracker.value;
  return (
    <div class="sec-switch">
      <label>
        <input type="checkbox" role="switch" checked={on === true} disabled={on === null && !trackerError.value}
          onChange={(e) => void switchTracker(e.currentTarget.checked)} />
        <span>{t.value('dashboard:today.tracker')}</span>
      </label>
      <span class="sec-soft">
        {t.value(trackerLine.value)}
      </span>
      <Problem text={trackerError.value === 'privacy' ? t.value('dashboard:today.trackerPrivacy') : trackerError.value} />
    </div>
  );
}

function Live() {
  const row = live.value.value;
  return (
    <section class="sec-card" aria-labelledby="live-h">
      <h2 id="live-h">{t.value('dashboard:today.live')}</h2>
      {row ? (
        <dl class="sec-facts">
          <dt>{t.value('dashboard:today.app')}</dt>
          <dd>{row.active_app ?? '—'}</dd>
          <dt>{t.value('dashboard:today.window')}</dt>
          <dd>{row.window_title ?? '—'}</dd>
          {row.active_document && (
            <>
              <dt>{t.value('dashboard:today.document')}</dt>
              <dd>{row.active_document}</dd>
            </>
          )}
          {row.session_started_ms != null && (
            <>
              <dt>{t.value('dashboard:today.since')}</dt>
              <dd>{formatTime(row.session_started_ms)}</dd>
            </>
          )}
        </dl>
      ) : (
        <p class="sec-soft">{t.value('dashboard:today.noLive')}</p>
      )}
      <Problem text={live.value.error} />
      {liveLog.value.value && (
        <details>
          <summary>{t.value('dashboard:today.liveLog')}</summary>
          <div class="sec-md"><Markdown text={liveLog.value.value} /></div>
        </details>
      )}
      <button type="button" class="sec-button" onClick={() => void loadLive()}>{t.value('dashboard:refresh')}</button>
    </section>
  );
}

function Hit({ hit, query }: { hit: FrameHit; query: string }) {
  const pieces = highlight(hit.full_text ?? '', query);
  return (
    <li class="hit">
      <p class="hit-where">
        <strong>{hit.app_name ?? t.value('dashboard:today.unknownApp')}</strong>
        {hit.window_name && <span> · {hit.window_name}</span>}
        <time dateTime={new Date(hit.captured_ms).toISOString()}> · {formatWhen(hit.captured_ms)}</time>
      </p>
      <p class="hit-text">{pieces.map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : p.text))}</p>
    </li>
  );
}

type RangeKey = 'any' | 'day' | 'week';

function rangeOf(key: RangeKey, dayText: string): SearchRange {
  if (key === 'day') {
    const r = dayRange(dayText);
    return r ? { fromMs: r.fromMs, toMs: r.toMs } : { fromMs: null, toMs: null };
  }
  if (key === 'week') return { fromMs: Date.now() - 7 * 86_400_000, toMs: null };
  return { fromMs: null, toMs: null };
}

function Search() {
  const search = useMemo(() => createFrameSearch(), []);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Today opens ready to search.
    field.current?.focus();
    return () => search.dispose();
  }, [search]);
  const s = search.state.value;
  useEffect(() => {
    // For the page tests' log: from the end of the pause to the hits on screen.
    if (s.askedAt && !s.busy) {
      console.info(`activity: search shown ${Math.round(performance.now() - s.askedAt)} ms after the pause (${s.hits.length} hits)`);
    }
  }, [s.askedAt, s.busy]);
  const rangeKey: RangeKey = s.range.fromMs === null ? 'any' : s.range.toMs === null ? 'week' : 'day';
  return (
    <section class="sec-card" aria-labelledby="search-h">
      <h2 id="search-h">{t.value('dashboard:today.search')}</h2>
      <div class="sec-row" role="search">
        <label class="visually-hidden" for="frame-search">{t.value('dashboard:today.search')}</label>
        <input id="frame-search" type="search" class="sec-input grow" ref={field} placeholder={t.value('dashboard:today.searchPlaceholder')}
          value={s.query} autoComplete="off"
          onInput={(e) => search.setQuery(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && search.flush()} />
        <label class="visually-hidden" for="frame-range">{t.value('dashboard:today.range')}</label>
        <select id="frame-range" class="sec-input" value={rangeKey}
          onChange={(e) => search.setRange(rangeOf(e.currentTarget.value as RangeKey, day.value))}>
          <option value="any">{t.value('dashboard:today.rangeAny')}</option>
          <option value="day">{t.value('dashboard:today.rangeDay', { day: day.value })}</option>
          <option value="week">{t.value('dashboard:today.rangeWeek')}</option>
        </select>
      </div>
      <Problem text={s.error} />
      <p class="sec-soft" aria-live="polite">
        {s.busy ? t.value('dashboard:today.searching') : s.answered.trim() ? t.value('dashboard:today.found', { count: s.hits.length }) : ''}
      </p>
      {s.hits.length > 0 && (
        <ul class="hits" data-answered={s.answered}>
          {s.hits.map((h) => <Hit key={h.id} hit={h} query={s.answered} />)}
        </ul>
      )}
    </section>
  );
}

function Day() {
  const list = dates.value.value ?? [];
  const today = localDay(Date.now());
  const choices = list.includes(today) ? list : [today, ...list];
  const range = dayRange(day.value);
  const rows = sessions.value.value ?? [];
  return (
    <section class="sec-card" aria-labelledby="day-h">
      <div class="sec-row">
        <h2 id="day-h" class="grow">{t.value('dashboard:today.sessions')}</h2>
        <label for="day-pick" class="visually-hidden">{t.value('dashboard:today.day')}</label>
        <select id="day-pick" class="sec-input" value={day.value} onChange={(e) => void loadSessions(e.currentTarget.value)}>
          {choices.map((d) => <option key={d} value={d}>{d === today ? t.value('dashboard:today.todayOption', { day: d }) : d}</option>)}
        </select>
      </div>
      <Problem text={dates.value.error ?? sessions.value.error} />
      {range && rows.length > 0 ? (
        <>
          <div class="timeline" role="img" aria-label={t.value('dashboard:today.timeline', { count: rows.length })}>
            {rows.map((s, i) => {
              const p = placeOnDay(s, range);
              return <span key={i} class="timeline-block" style={{ left: `${p.left * 100}%`, width: `max(2px, ${p.width * 100}%)`, background: `var(${hueOf(s.app_name)})` }} title={`${s.app_name} ${formatTime(s.started_ms)}–${formatTime(s.ended_ms)}`} />;
            })}
            <span class="timeline-hours" aria-hidden="true">{[0, 6, 12, 18].map((h) => <span key={h} style={{ left: `${(h / 24) * 100}%` }}>{`${h}:00`}</span>)}</span>
          </div>
          <ol class="sessions">
            {rows.map((s, i) => (
              <li key={i}>
                <span class="sessions-time">{formatTime(s.started_ms)}–{formatTime(s.ended_ms)}</span>
                <span class="sessions-dot" style={{ background: `var(${hueOf(s.app_name)})` }} aria-hidden="true" />
                <strong>{s.app_name}</strong>
                <span class="sec-soft grow">{s.window_title ?? s.document ?? ''}</span>
                <span class="sec-soft">{minutes(s.duration_secs)}</span>
              </li>
            ))}
          </ol>
        </>
      ) : (
        <p class="sec-soft">{t.value('dashboard:today.noSessions')}</p>
      )}
    </section>
  );
}

function seen(fromMs: number, toMs: number, madeMs: number): string {
  const span = standupSpan(fromMs, toMs, madeMs);
  return `${span.from}–${span.to}`;
}

function Reports() {
  const up = standup.value.value;
  return (
    <section class="sec-card" aria-labelledby="standup-h">
      <h2 id="standup-h">{t.value('dashboard:today.standup')}</h2>
      <Problem text={standup.value.error} />
      {up && up.apps.length > 0 ? (
        <>
          <p class="sec-soft">{t.value('dashboard:today.switches', { count: up.total_switches, ...standupSpan(up.from_unix_ms, up.to_unix_ms, up.to_unix_ms) })}</p>
          <table class="sec-table">
            <thead>
              <tr>
                <th scope="col">{t.value('dashboard:today.app')}</th>
                <th scope="col">{t.value('dashboard:today.visits')}</th>
                <th scope="col">{t.value('dashboard:today.seen')}</th>
                <th scope="col">{t.value('dashboard:today.hosts')}</th>
              </tr>
            </thead>
            <tbody>
              {up.apps.map((a) => (
                <tr key={a.bundle_id || a.app}>
                  <td>{a.app}</td>
                  <td>{a.visits}</td>
                  <td>{seen(a.first_seen_unix_ms, a.last_seen_unix_ms, up.to_unix_ms)}</td>
                  <td>{a.top_hosts.join(', ')}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      ) : (
        !standup.value.error && <p class="sec-soft">{t.value('dashboard:today.noStandup')}</p>
      )}
      <details>
        <summary>{t.value('dashboard:today.summary')}</summary>
        <Problem text={summary.value.error} />
        {summary.value.value && <div class="sec-md"><Markdown text={summary.value.value} /></div>}
      </details>
      <details>
        <summary>{t.value('dashboard:today.recent', { count: recent.value.hours })}</summary>
        <label class="sec-inline">
          {t.value('dashboard:today.hoursBack')}{' '}
          <select class="sec-input" value={recent.value.hours} onChange={(e) => void loadRecent(Number(e.currentTarget.value))}>
            {[1, 2, 4, 8, 24].map((h) => <option key={h} value={h}>{h}</option>)}
          </select>
        </label>
        <Problem text={recent.value.error} />
        {recent.value.value && <div class="sec-md"><Markdown text={recent.value.value} /></div>}
      </details>
    </section>
  );
}

export function TodaySection() {
  useEffect(() => followToday(), []);
  return (
    <main class="page sec">
      <header class="sec-head">
        <h1>{t.value('dashboard:today.title')}</h1>
        <TrackerSwitch />
      </header>
      <Search />
      <div class="sec-grid">
        <Live />
        <Reports />
      </div>
      <Day />
    </main>
  );
}
