// Questions the page answers itself, from the activity log: "what did I do
// today?" and "what did I do in the last N hours?". The log's session table
// is summed up by application into one sentence that can be spoken.

import { errorText, invoke } from '../bridge';
import { t } from '../state/i18n';

export type Skill = { kind: 'today' } | { kind: 'hours'; hours: number };

const WORDS: Record<string, number> = { a: 1, an: 1, one: 1, two: 2, three: 3, four: 4, five: 5, six: 6, eight: 8, twelve: 12, few: 3, couple: 2 };

export function matchSkill(text: string): Skill | null {
  const s = text.toLowerCase();
  const hours = /\b(?:last|past)\s+(?:(\d{1,2})|(a|an|one|two|three|four|five|six|eight|twelve|few|couple)(?:\s+of)?)?\s*hours?\b/.exec(s);
  if (hours && /\b(did|do|done|doing|work|worked|activity|happened)\b/.test(s)) {
    const n = hours[1] ? Number(hours[1]) : hours[2] ? WORDS[hours[2]]! : 1;
    return { kind: 'hours', hours: Math.max(1, Math.min(48, n)) };
  }
  if (/\bwhat\s+(did|have)\s+i\s+(do|done|been doing|work(ed)? on)\b.*\btoday\b/.test(s) || /\btoday'?s\s+(activity|summary)\b/.test(s)) {
    return { kind: 'today' };
  }
  return null;
}

// "1h 5m", "12m 3s", "40s", "2d 1h 0m" in seconds.
export function durationSeconds(text: string): number {
  let total = 0;
  for (const m of text.matchAll(/(\d+)\s*([dhms])/g)) {
    total += Number(m[1]) * { d: 86400, h: 3600, m: 60, s: 1 }[m[2] as 'd' | 'h' | 'm' | 's'];
  }
  return total;
}

export interface AppTime {
  app: string;
  seconds: number;
}

// Time per application from the session rows, most first.
export function timeByApp(log: string): AppTime[] {
  const by = new Map<string, number>();
  for (const line of log.split('\n')) {
    if (!line.startsWith('|') || line.startsWith('| Start') || line.startsWith('|---')) continue;
    const cells = line.split('|').map((c) => c.trim());
    // "", start, end, duration, application, document, ""
    if (cells.length < 6 || !/^\d{2}:\d{2}:\d{2}$/.test(cells[1]!)) continue;
    const app = cells[4]!.replace(/\\\|/g, '|');
    if (!app) continue;
    by.set(app, (by.get(app) ?? 0) + durationSeconds(cells[3]!));
  }
  return [...by.entries()].map(([app, seconds]) => ({ app, seconds })).sort((a, b) => b.seconds - a.seconds);
}

export function spokenDuration(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.round((seconds % 3600) / 60);
  const hours = () => t.value('voice:skill.hours', { count: h });
  if (h && m) return t.value('voice:skill.hoursMinutes', { hours: hours(), minutes: t.value('voice:skill.minutes', { count: m }) });
  if (h) return hours();
  return t.value('voice:skill.minutes', { count: Math.max(1, m) });
}

const TOP = 3;

export function summarise(skill: Skill, log: string): string {
  const apps = timeByApp(log);
  const when = skill.kind === 'today' ? t.value('voice:skill.today') : t.value('voice:skill.lastHours', { count: skill.hours });
  if (!apps.length) return t.value('voice:skill.nothing', { when });
  const parts = apps.slice(0, TOP).map((a) => t.value('voice:skill.part', { app: a.app, time: spokenDuration(a.seconds) }));
  const list = parts.length > 1 ? `${parts.slice(0, -1).join(', ')} ${t.value('voice:skill.and')} ${parts.at(-1)}` : parts[0]!;
  const more = apps.length > TOP ? ` ${t.value('voice:skill.more', { count: apps.length - TOP })}` : '';
  return `${t.value('voice:skill.summary', { when, list })}${more}`;
}

// The answer in words, or the call's error said as such.
export async function runSkill(skill: Skill): Promise<string> {
  try {
    const log =
      skill.kind === 'today'
        ? await invoke('activity_tracker_today_summary')
        : await invoke('activity_tracker_last_n_hours', { hours: skill.hours });
    return summarise(skill, log);
  } catch (e) {
    return t.value('voice:skill.failed', { why: errorText(e) });
  }
}
