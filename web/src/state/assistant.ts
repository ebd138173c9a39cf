// The assistant's one state, owned by the bar page: what the bar shows and
// what the island is told. The island keeps no truth of its own; every change
// here is pushed to it (island.ts).

import { batch, signal } from '@preact/signals';

export type Status = 'idle' | 'listening' | 'thinking' | 'working' | 'speaking' | 'needs_you';
export type JobState = 'working' | 'queued' | 'needs_you' | 'done' | 'failed' | 'stopped';

export interface IslandStep {
  text: string;
  state: 'pending' | 'active' | 'done';
}

export interface IslandJob {
  id: string;
  title: string;
  state: JobState;
  activity?: string;
  steps?: IslandStep[];
  canStop?: boolean;
  result?: string;
  reply?: string;
  background?: boolean;
  agent?: string;
  question?: string;
  canOpen?: boolean;
  note?: string;
}

export interface IslandCardAction {
  id: string;
  label: string;
  style?: 'primary' | 'secondary';
}

export interface IslandCard {
  id: string;
  kind: 'approval' | 'chrome' | 'notice';
  title: string;
  body?: string;
  actions: IslandCardAction[];
  preview?: { text: string; format?: 'code' | 'text' | 'markdown'; language?: string };
  source?: string;
}

export interface ReplyTarget {
  jobId: string;
  title: string;
}

// The island's state as it reads it (the island_update payload).
export interface AssistantState {
  status: Status;
  label?: string;
  greeting?: string;
  summary?: string;
  jobs: IslandJob[];
  cards: IslandCard[];
  placeholder?: string;
  voiceOn: boolean;
  speakReplies: boolean;
  replyTo?: ReplyTarget;
}

export const INITIAL_STATE: AssistantState = {
  status: 'idle',
  jobs: [],
  cards: [],
  voiceOn: false,
  speakReplies: false,
};

export const assistant = signal<AssistantState>(INITIAL_STATE);

export function setAssistant(change: Partial<AssistantState>): void {
  assistant.value = { ...assistant.value, ...change };
}

// One line of the conversation the popover shows.
export interface Turn {
  id: string;
  role: 'user' | 'assistant' | 'notice';
  text: string;
  at: number;
  replyTo?: string;
  // A notice that says something failed.
  tone?: 'error';
}

export const conversation = signal<Turn[]>([]);

let nextTurn = 1;
export function addTurn(turn: Omit<Turn, 'id' | 'at'> & { at?: number }): Turn {
  const made: Turn = { id: `t${nextTurn++}`, at: turn.at ?? Date.now(), ...turn };
  conversation.value = [...conversation.value, made];
  return made;
}

// Files the person dropped on the bar: they go with the next request.
export interface Attachment {
  path: string; // the real path (resolve_dropped_file)
  name: string;
  isDir: boolean;
  entryCount: number;
  entries: string[];
  error?: string; // why it cannot be attached
}
export const attachments = signal<Attachment[]>([]);

// The usable attachments' paths, handed over and cleared.
export function takeAttachments(): string[] {
  const ready = attachments.value.filter((a) => !a.error).map((a) => a.path);
  attachments.value = [];
  return ready;
}

// Cards the page itself raised keep their own answer; other cards' actions
// go to the agent loop.
const cardAnswers = new Map<string, (actionId: string) => void>();

export function showCard(card: IslandCard, onAction: (actionId: string) => void): void {
  cardAnswers.set(card.id, onAction);
  setAssistant({ cards: [...assistant.value.cards.filter((c) => c.id !== card.id), card] });
}

export function dropCard(cardId: string): void {
  cardAnswers.delete(cardId);
  setAssistant({ cards: assistant.value.cards.filter((c) => c.id !== cardId) });
}

export function cardAnswer(cardId: string): ((actionId: string) => void) | undefined {
  return cardAnswers.get(cardId);
}

// Back to the start (tests).
export function resetAssistant(): void {
  batch(() => {
    assistant.value = INITIAL_STATE;
    conversation.value = [];
    attachments.value = [];
  });
  cardAnswers.clear();
}
