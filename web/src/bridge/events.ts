// Every native event a page hears, with its payload type and a check of
// that payload: `listen` drops (with a console warning) a payload that does
// not fit, so a handler only ever sees the shape its type promises.

import type * as R from './records';

export interface VoiceOutEvent {
  kind: 'job-start' | 'job-end' | 'idle' | 'barge-in';
  id?: number;
  error?: string;
  utteranceId?: number;
  speechMs?: number;
}

export interface TrailPoint {
  x: number;
  y: number;
}

export interface OverlayFrame {
  displayId: number;
  isPrimary: boolean;
  frame: R.Rect;
}

export interface EventPayloads {
  'bar:show': { originRatio: number | null };
  'bar:hide': null;
  'bar:cursor-position': number | null;
  'bar:notch-layout': R.NotchLayout;
  'bar:dock-changed': boolean;
  'bar:always-on-top-changed': boolean;
  'bar:hide-dock-icon-changed': boolean;
  'bar:privacy-mode': boolean;
  'bar:active-app': R.ActiveAppInfo;
  'bar:active-app-recall': { app: string; bundle_id: string; url: string | null; hits: R.MemoryHit[] };
  'bar:toggle-mic': null;
  'bar:toggle-audio': null;
  'bar:toggle-eye': null;
  'bar:switch-slot': { slot: number };
  'bar:hold-to-talk': { down: boolean; trail?: TrailPoint[] };
  'voice:stop-speech': null;
  'voice:cancel-job': null;
  // Forwarded by the island unchanged: any JSON value; the reducer checks it.
  'island:action': R.Json;
  'island:mode': R.IslandModeStatus;
  'island:eyes': { eyes: boolean };
  'talvex-voice:event': { method: string; params: R.Json };
  'voice-out': VoiceOutEvent;
  // The speech model's download: bytes so far, and the whole when known.
  'voice:model-download': { model: string; bytes: number; total: number | null };
  // The voice program's download: bytes so far, and the whole when known.
  'voice:program-download': { bytes: number; total: number | null };
  'dictation://hold': { down: boolean; session: number };
  'dictation://refused': { reason: string; notice: string };
  'visual-overlay://cleared': null;
  'visual-overlay://notice': R.Json;
  'screenshot-timer://capture': { data: string; timestamp_ms: number; interval_secs: number };
  'deep-link-auth': string;
  'cursor-control://takeback': {
    state: 'driving' | 'paused' | 'idle' | 'resumed';
    reason: string | null;
    message: string | null;
    canResume: boolean;
    atMs: number;
  };
  screenshot_captured: string;
  'system-woke': { slept_secs: number };
  'hexarn-restarted': { reason: string };
  'hexarn-stream-interrupted': { reason: string };
  // Files dropped on this page's window, already recorded as dropped.
  'talvex://drag-drop': { paths: string[] };
  // the overlay page
  'visual-overlay://draw': { seq?: number; batch?: R.Json };
  'visual-overlay://clear': { seq?: number } | null;
  'visual-overlay://command': R.Json;
  'visual-overlay://frame': OverlayFrame;
  'visual-overlay://pointer': { down?: boolean; [key: string]: R.Json | undefined };
  'visual-overlay://trail': { points?: TrailPoint[]; start?: boolean; done?: boolean };
}

export type EventName = keyof EventPayloads;

type Guard = (v: unknown) => boolean;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const orNull = (g: Guard): Guard => (v) => v === null || g(v);
const anything: Guard = () => true;
const nothing: Guard = (v) => v === null || v === undefined;
const listOf = (g: Guard): Guard => (v) => Array.isArray(v) && v.every(g);
// An object whose named members pass their checks; other members are free.
const shape = (members: Record<string, Guard>, optional: string[] = []): Guard => (v) =>
  isObject(v) && Object.entries(members).every(([k, g]) => (optional.includes(k) && v[k] === undefined) || g(v[k]));

const memoryHit = shape({ id: isText, summary: isText });
const point = shape({ x: isNum, y: isNum });

const notchLayout = shape({
  hasNotch: isBool,
  barTopPx: isNum,
  menuBarHeightPx: isNum,
  barCollapsedHeightLogical: orNull(isNum),
  notchWidthLogical: orNull(isNum),
});

export const PAYLOAD_CHECKS: { [E in EventName]: Guard } = {
  'bar:show': shape({ originRatio: orNull(isNum) }),
  'bar:hide': nothing,
  'bar:cursor-position': orNull(isNum),
  'bar:notch-layout': notchLayout,
  'bar:dock-changed': isBool,
  'bar:always-on-top-changed': isBool,
  'bar:hide-dock-icon-changed': isBool,
  'bar:privacy-mode': isBool,
  'bar:active-app': shape({ name: isText, bundle_id: isText, url: orNull(isText) }),
  'bar:active-app-recall': shape({ app: isText, hits: listOf(memoryHit) }),
  'bar:toggle-mic': nothing,
  'bar:toggle-audio': nothing,
  'bar:toggle-eye': nothing,
  'bar:switch-slot': shape({ slot: isNum }),
  'bar:hold-to-talk': shape({ down: isBool, trail: listOf(point) }, ['trail']),
  'voice:stop-speech': nothing,
  'voice:cancel-job': nothing,
  'island:action': anything,
  'island:mode': shape({ island: isBool, supported: isBool }),
  'island:eyes': shape({ eyes: isBool }),
  'talvex-voice:event': shape({ method: isText }),
  'voice:model-download': shape({ model: isText, bytes: isNum, total: orNull(isNum) }),
  'voice:program-download': shape({ bytes: isNum, total: orNull(isNum) }),
  'voice-out': shape({ kind: (v) => ['job-start', 'job-end', 'idle', 'barge-in'].includes(v as string) }),
  'dictation://hold': shape({ down: isBool, session: isNum }),
  'dictation://refused': shape({ reason: isText, notice: isText }),
  'visual-overlay://cleared': nothing,
  'visual-overlay://notice': anything,
  'screenshot-timer://capture': shape({ data: isText, timestamp_ms: isNum }),
  'deep-link-auth': isText,
  'cursor-control://takeback': shape({ state: isText, canResume: isBool }),
  screenshot_captured: isText,
  'system-woke': shape({ slept_secs: isNum }),
  'hexarn-restarted': shape({ reason: isText }),
  'hexarn-stream-interrupted': shape({ reason: isText }),
  'talvex://drag-drop': shape({ paths: listOf(isText) }),
  'visual-overlay://draw': isObject,
  'visual-overlay://clear': (v) => v === null || v === undefined || isObject(v),
  'visual-overlay://command': anything,
  'visual-overlay://frame': shape({ displayId: isNum, frame: shape({ x: isNum, y: isNum, width: isNum, height: isNum }) }),
  'visual-overlay://pointer': isObject,
  'visual-overlay://trail': isObject,
};
