// What one message of a chat turn's stream means to the page. The agent's
// event names are its own; these are the ones the page acts on, everything
// else is passed over. Over stdio "data" is the JSON text of the agent's
// payload; over HTTP it is the event block's data line, which may be plain
// text, so both are read leniently.

import type { ChatStreamMessage, Json } from '../bridge';

export interface Approval {
  id: string;
  title: string;
  body?: string;
  preview?: string;
}

export interface Step {
  text: string;
  state: 'pending' | 'active' | 'done';
}

export type TurnEvent =
  | { kind: 'text'; text: string }
  | { kind: 'activity'; text: string | null }
  | { kind: 'steps'; steps: Step[] }
  | { kind: 'approval'; approval: Approval }
  | { kind: 'desktop'; request: Json }
  | { kind: 'connect'; request: Json }
  | { kind: 'error'; message: string }
  | { kind: 'done'; cancelled: boolean }
  | { kind: 'other' };

type JsonObject = { [key: string]: Json };

export function isObject(v: Json | undefined): v is JsonObject {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function textOf(v: Json | undefined): string | undefined {
  return typeof v === 'string' && v.trim() ? v.trim() : undefined;
}

// The payload as JSON when it reads as JSON, else the text itself.
export function payload(data: string): Json {
  if (!data) return null;
  try {
    return JSON.parse(data) as Json;
  } catch {
    return data;
  }
}

// The first text member of `v` among `keys`, or `v` itself when it is a text.
function firstText(v: Json, keys: string[]): string | undefined {
  if (typeof v === 'string') return v;
  if (!isObject(v)) return undefined;
  for (const k of keys) {
    const found = v[k];
    if (typeof found === 'string') return found;
  }
  return undefined;
}

const STEP_DONE = new Set(['done', 'completed', 'complete', 'finished']);
const STEP_ACTIVE = new Set(['active', 'in_progress', 'running', 'doing']);

// A to-do list as the agent sends it: a list of items, or {todos: [...]};
// each item a text or an object with its text and status.
export function readSteps(v: Json | undefined): Step[] {
  const list = isObject(v) ? v.todos : v;
  if (!Array.isArray(list)) return [];
  const steps: Step[] = [];
  for (const item of list) {
    const text = textOf(firstText(item, ['content', 'text', 'title', 'task']));
    if (!text) continue;
    const status = isObject(item) ? String(item.status ?? item.state ?? '').toLowerCase() : '';
    steps.push({ text, state: STEP_DONE.has(status) ? 'done' : STEP_ACTIVE.has(status) ? 'active' : 'pending' });
  }
  return steps;
}

// An approval request of the agent: its id (which the answer names) and
// what it wants to do, in words and as the exact command or text at stake.
export function readApproval(v: Json): Approval | null {
  if (!isObject(v)) return null;
  const id = textOf(v.id) ?? textOf(v.approvalId);
  if (!id) return null;
  const tool = textOf(v.tool) ?? textOf(v.name);
  const title = textOf(v.title) ?? textOf(v.message) ?? (tool ? `Use ${tool}` : 'Allow this step');
  const body = textOf(v.reason) ?? textOf(v.description) ?? textOf(v.detail);
  const input = v.command ?? v.input ?? v.preview;
  const preview = typeof input === 'string' ? input : input !== undefined && input !== null ? JSON.stringify(input, null, 2) : undefined;
  return { id, title, ...(body ? { body } : {}), ...(preview && preview.trim() ? { preview } : {}) };
}

export function readTurnEvent(message: ChatStreamMessage): TurnEvent {
  const data = payload(message.data);
  switch (message.event) {
    case 'delta':
    case 'text':
    case 'message': {
      // Over HTTP the data line may be the text itself.
      const text = isObject(data) ? firstText(data, ['text', 'delta', 'content']) : typeof data === 'string' ? data : message.data;
      return text ? { kind: 'text', text } : { kind: 'other' };
    }
    case 'output': {
      // A line the agent wrote that was not an event: part of what it says.
      const text = firstText(data, ['text']);
      return text ? { kind: 'text', text: `${text}\n` } : { kind: 'other' };
    }
    case 'status':
      return { kind: 'activity', text: textOf(firstText(data, ['status', 'text'])) ?? null };
    case 'tool_result':
      // The step is over: nothing to show until the next one.
      return { kind: 'activity', text: null };
    case 'tool_call':
      return { kind: 'activity', text: textOf(firstText(data, ['detail'])) ?? textOf(firstText(data, ['name'])) ?? null };
    case 'todos':
      return { kind: 'steps', steps: readSteps(data) };
    case 'approval_request': {
      const approval = readApproval(data);
      return approval ? { kind: 'approval', approval } : { kind: 'other' };
    }
    case 'desktop_action':
      return { kind: 'desktop', request: data };
    case 'connector_needed':
      return { kind: 'connect', request: data };
    case 'error':
      return { kind: 'error', message: textOf(firstText(data, ['message', 'error', 'text'])) ?? 'The agent reported an error.' };
    case 'done':
      return { kind: 'done', cancelled: isObject(data) && data.cancelled === true };
    default:
      return { kind: 'other' };
  }
}
