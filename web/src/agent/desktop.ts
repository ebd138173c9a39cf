// Acting on the screen when the agent asks for it in a turn ("desktop_action"):
// pointer and keyboard steps run inside one agent fill, after the bar has
// stepped aside so the person's app has the keyboard again; drawings go to
// the overlay. While the agent drives, the bar and the island say so and how
// to take control back; the take-back events keep that true.

import { signal } from '@preact/signals';
import { errorText, failureOf, invoke, type Json, type EventPayloads, type OverlayScreenCapture } from '../bridge';
import { isObject } from './events';

type JsonObject = { [key: string]: Json };

export type DesktopStep =
  | { do: 'hide_main_bar' }
  | { do: 'cursor_move_to'; x: number; y: number }
  | { do: 'cursor_click'; button?: 'left' | 'right' | 'middle' }
  | { do: 'keyboard_type'; text: string }
  | { do: 'keyboard_type_fields'; fields: string[] }
  | { do: 'keyboard_paste'; text: string }
  | { do: 'visual_overlay_capture'; maxEdge?: number }
  | { do: 'visual_overlay_draw'; batch: JsonObject }
  | { do: 'visual_overlay_clear' }
  | { do: 'visual_overlay_command'; command: Json };

const INPUT = new Set(['cursor_move_to', 'cursor_click', 'keyboard_type', 'keyboard_type_fields', 'keyboard_paste']);
const finite = (v: Json | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
const text = (v: Json | undefined): v is string => typeof v === 'string';

// One step checked against what its command takes; the reason when not.
function readStep(v: Json): DesktopStep | string {
  if (!isObject(v) || typeof v.do !== 'string') return 'a step without "do"';
  const a = v;
  switch (a.do) {
    case 'hide_main_bar':
    case 'visual_overlay_clear':
      return { do: a.do };
    case 'cursor_move_to':
      return finite(a.x) && finite(a.y) ? { do: a.do, x: Math.round(a.x), y: Math.round(a.y) } : 'cursor_move_to needs x and y';
    case 'cursor_click':
      if (a.button === undefined || a.button === null) return { do: a.do };
      return a.button === 'left' || a.button === 'right' || a.button === 'middle' ? { do: a.do, button: a.button } : 'cursor_click: unknown button';
    case 'keyboard_type':
    case 'keyboard_paste':
      return text(a.text) ? { do: a.do, text: a.text } : `${a.do} needs text`;
    case 'keyboard_type_fields':
      return Array.isArray(a.fields) && a.fields.every(text) ? { do: a.do, fields: a.fields as string[] } : 'keyboard_type_fields needs fields';
    case 'visual_overlay_capture':
      return a.maxEdge === undefined || finite(a.maxEdge) ? { do: a.do, ...(finite(a.maxEdge) ? { maxEdge: a.maxEdge } : {}) } : 'visual_overlay_capture: bad maxEdge';
    case 'visual_overlay_draw':
      return isObject(a.batch) ? { do: a.do, batch: a.batch } : 'visual_overlay_draw needs a batch';
    case 'visual_overlay_command':
      return a.command !== undefined ? { do: a.do, command: a.command } : 'visual_overlay_command needs a command';
    default:
      return `unknown step "${a.do}"`;
  }
}

// {steps: [...]} or a single step; every step must read, or none runs.
export function readDesktopRequest(v: Json): DesktopStep[] | string {
  const list = isObject(v) && Array.isArray(v.steps) ? v.steps : [v];
  if (!list.length) return 'no steps';
  const steps: DesktopStep[] = [];
  for (const item of list) {
    const step = readStep(item);
    if (typeof step === 'string') return step;
    steps.push(step);
  }
  return steps;
}

export const drive = signal<{ state: 'driving' | 'paused' | null; reason: string | null }>({ state: null, reason: null });
export const drawingsShown = signal(false);

export interface DesktopOutcome {
  // Pictures the agent took with an overlay capture, for the next turn.
  captures: OverlayScreenCapture[];
  // What did not work, each the command's own text; the steps after a
  // failed one are not run.
  failure: string | null;
  // Marks the overlay left out, in words.
  skipped: string[];
}

async function runStep(step: DesktopStep, out: DesktopOutcome): Promise<void> {
  switch (step.do) {
    case 'hide_main_bar':
      await invoke('hide_main_bar');
      return;
    case 'cursor_move_to':
      await invoke('cursor_move_to', { x: step.x, y: step.y });
      return;
    case 'cursor_click':
      await invoke('cursor_click', step.button ? { button: step.button } : {});
      return;
    case 'keyboard_type':
      await invoke('keyboard_type', { text: step.text });
      return;
    case 'keyboard_type_fields':
      await invoke('keyboard_type_fields', { fields: step.fields });
      return;
    case 'keyboard_paste':
      await invoke('keyboard_paste', { text: step.text });
      return;
    case 'visual_overlay_capture':
      out.captures.push(...(await invoke('visual_overlay_capture', step.maxEdge !== undefined ? { maxEdge: step.maxEdge } : {})));
      return;
    case 'visual_overlay_draw': {
      const report = await invoke('visual_overlay_draw', { batch: step.batch });
      drawingsShown.value = true;
      for (const s of report.skipped) out.skipped.push(`${s.label ?? s.id}: ${s.reason}`);
      return;
    }
    case 'visual_overlay_clear':
      await invoke('visual_overlay_clear');
      drawingsShown.value = false;
      return;
    case 'visual_overlay_command':
      await invoke('visual_overlay_command', { command: step.command });
      return;
  }
}

// Runs the steps in order. Input steps run between begin_agent_fill and
// end_agent_fill, after hide_main_bar (unless the request hides it itself);
// the fill ends whatever happened.
export async function runDesktop(steps: DesktopStep[], privacy: boolean): Promise<DesktopOutcome> {
  const out: DesktopOutcome = { captures: [], failure: null, skipped: [] };
  if (privacy && steps.some((s) => s.do === 'visual_overlay_capture')) {
    out.failure = 'privacy';
    return out;
  }
  const input = steps.some((s) => INPUT.has(s.do));
  let filling = false;
  try {
    if (input) {
      if (!steps.some((s) => s.do === 'hide_main_bar')) await invoke('hide_main_bar');
      await invoke('begin_agent_fill');
      filling = true;
      drive.value = { state: 'driving', reason: null };
    }
    for (const step of steps) await runStep(step, out);
  } catch (e) {
    out.failure = errorText(e);
  } finally {
    if (filling) {
      try {
        await invoke('end_agent_fill');
      } catch (e) {
        out.failure ??= errorText(e);
      }
    }
  }
  return out;
}

// "cursor-control://takeback": the native record of who has the controls.
export function onTakeback(e: EventPayloads['cursor-control://takeback']): void {
  if (e.state === 'driving' || e.state === 'resumed') drive.value = { state: 'driving', reason: null };
  else if (e.state === 'paused') drive.value = { state: 'paused', reason: e.reason };
  else drive.value = { state: null, reason: null };
}

// The person takes the controls back from the bar, or hands them back.
export async function takeBack(): Promise<string | null> {
  return failureOf(invoke('cursor_takeback_stop'));
}

export async function handBack(): Promise<string | null> {
  return failureOf(invoke('cursor_takeback_resume'));
}

export async function clearDrawings(): Promise<string | null> {
  return failureOf(invoke('visual_overlay_clear').then(() => (drawingsShown.value = false)));
}

// A notice the overlay page sent to the bar, in words.
export function noticeText(notice: Json): string | null {
  if (typeof notice === 'string') return notice.trim() || null;
  if (isObject(notice)) {
    for (const k of ['text', 'message', 'notice']) {
      const v = notice[k];
      if (typeof v === 'string' && v.trim()) return v.trim();
    }
  }
  return null;
}

// The overlay said its drawings are gone; whether any were shown.
export function overlayCleared(): boolean {
  const shown = drawingsShown.value;
  drawingsShown.value = false;
  return shown;
}

export function resetDesktop(): void {
  drive.value = { state: null, reason: null };
  drawingsShown.value = false;
}
