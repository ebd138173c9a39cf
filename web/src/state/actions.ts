// The island's forwarded actions ("island:action"): read leniently, applied
// to the assistant state by a pure reducer, then handed to the loops.

import type { Json } from '../bridge';
import { addTurn, assistant, cardAnswer, setReplyTo, takeAttachments, type AssistantState } from './assistant';
import type { Request } from './loops';
import { loops } from './loops';

export type IslandAction =
  | { type: 'expanded'; value: boolean }
  | { type: 'submit'; text: string; replyTo?: string }
  | { type: 'voice' }
  | { type: 'setting'; key: string; value: boolean }
  | { type: 'card'; cardId: string; action: string }
  | { type: 'reply_target'; jobId: string | null }
  | { type: 'stop'; jobId: string }
  | { type: 'job_open'; jobId: string };

const text = (v: Json | undefined): string | undefined => (typeof v === 'string' && v.trim() ? v.trim() : undefined);

// An action of a known type with its members, or null (with the reason
// logged) for anything else.
export function parseIslandAction(value: Json): IslandAction | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const { type } = value;
  switch (type) {
    case 'expanded':
      return typeof value.value === 'boolean' ? { type, value: value.value } : null;
    case 'submit': {
      const body = text(value.text);
      if (!body) return null;
      const replyTo = text(value.replyTo);
      return replyTo ? { type, text: body, replyTo } : { type, text: body };
    }
    case 'voice':
      return { type };
    case 'setting': {
      const key = text(value.key);
      return key && typeof value.value === 'boolean' ? { type, key, value: value.value } : null;
    }
    case 'card': {
      const cardId = text(value.cardId);
      const action = text(value.action);
      return cardId && action ? { type, cardId, action } : null;
    }
    case 'reply_target': {
      if (value.jobId === null) return { type, jobId: null };
      const jobId = text(value.jobId);
      return jobId ? { type, jobId } : null;
    }
    case 'stop':
    case 'job_open': {
      const jobId = text(value.jobId);
      return jobId ? { type, jobId } : null;
    }
    default:
      return null;
  }
}

// What an action changes in the state itself (the reply target); the loops
// do the rest.
export function reduce(state: AssistantState, action: IslandAction): AssistantState {
  switch (action.type) {
    case 'submit':
      // The request answers the reply target, so the target is used up.
      return state.replyTo ? { ...state, replyTo: undefined } : state;
    case 'reply_target': {
      if (action.jobId === null) return { ...state, replyTo: undefined };
      const job = state.jobs.find((j) => j.id === action.jobId);
      return { ...state, replyTo: { jobId: action.jobId, title: job?.title ?? 'the job' } };
    }
    default:
      return state;
  }
}

// Applies and hands on one action.
export function dispatchIslandAction(action: IslandAction): void {
  const before = assistant.value;
  const after = reduce(before, action);
  if (after.replyTo !== before.replyTo) setReplyTo(after.replyTo);
  const hooks = loops();
  switch (action.type) {
    case 'expanded':
      hooks.expanded(action.value);
      break;
    case 'submit': {
      addTurn({ role: 'user', text: action.text, replyTo: action.replyTo });
      const request: Request = { text: action.text };
      if (action.replyTo) request.replyTo = action.replyTo;
      const files = takeAttachments();
      if (files.length) request.attachments = files;
      hooks.submit(request);
      break;
    }
    case 'voice':
      hooks.voice();
      break;
    case 'setting':
      hooks.setting(action.key, action.value);
      break;
    case 'card': {
      const own = cardAnswer(action.cardId);
      if (own) own(action.action);
      else hooks.card(action.cardId, action.action);
      break;
    }
    case 'reply_target':
      break;
    case 'stop':
      hooks.stop(action.jobId);
      break;
    case 'job_open':
      hooks.openJob(action.jobId);
      break;
  }
}

// The "island:action" handler.
export function onIslandAction(value: Json): void {
  const action = parseIslandAction(value);
  if (!action) {
    console.warn('ignoring an island action the page does not know', value);
    return;
  }
  dispatchIslandAction(action);
}
