// The assistant's one state, owned by the bar page: what the bar shows and
// what the island is told. The island keeps no truth of its own; every change
// here is pushed to it (island.ts). It is derived: the status from what the
// loops are doing (status.ts), the rest from the one owner of each part.

import { batch, computed, signal, type ReadonlySignal } from '@preact/signals';
import { AFTER_WAITING, BEFORE_WAITING, firstActivity, type Activity, type Status } from './status';
import { preferences } from './preferences';
import { activeCharacter, characters, DEFAULT_CHARACTER } from './characters';
import { privacy } from './privacy';
import { t } from './i18n';
import { islandTexts } from './islandTexts';

export type { Status } from './status';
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
  // Privacy mode is on: nothing of the screen or the voice is watched.
  privacy?: boolean;
  // A typed request the agent could not take, for the island's composer.
  unsent?: string;
  // The island's own words in the chosen language, keyed by their English.
  texts?: Record<string, string>;
}

export const INITIAL_STATE: AssistantState = {
  status: 'idle',
  jobs: [],
  cards: [],
  voiceOn: false,
  speakReplies: false,
};

// The island's rows: the live turn and the background jobs (the agent loop).
const jobRows = signal<IslandJob[]>([]);
export function setJobs(rows: IslandJob[]): void {
  jobRows.value = rows;
}

// The cards shown (showCard, dropCard).
const cardList = signal<IslandCard[]>([]);

// The job the next request answers (the island's reply target).
const target = signal<ReplyTarget | undefined>(undefined);
export function setReplyTo(replyTo: ReplyTarget | undefined): void {
  target.value = replyTo;
}

// The hands-free switch (the voice loop).
const handsFree = signal(false);
export function setVoiceOn(on: boolean): void {
  handsFree.value = on;
}

// A typed request the agent could not take (its tool is not there): the
// composers (the bar's, the island's) take it back, so nothing typed is
// lost. The next request clears it.
const unsentText = signal<string | null>(null);
export const unsent: ReadonlySignal<string | null> = unsentText;
export function setUnsent(text: string | null): void {
  unsentText.value = text;
}

// Something waits for the person: a card, or a job that asks.
export const waiting = computed(() => cardList.value.length > 0 || jobRows.value.some((j) => j.state === 'needs_you'));

export const activity: ReadonlySignal<Activity> = computed(
  () =>
    firstActivity(BEFORE_WAITING) ??
    (waiting.value ? { status: 'needs_you' as Status } : null) ??
    firstActivity(AFTER_WAITING) ?? { status: 'idle' as Status },
);

export const assistant: ReadonlySignal<AssistantState> = computed(() => {
  const { status, label, summary } = activity.value;
  const state: AssistantState = {
    status,
    jobs: jobRows.value,
    cards: cardList.value,
    voiceOn: handsFree.value,
    speakReplies: preferences.value.speech.speakReplies,
  };
  if (label !== undefined) state.label = label;
  if (summary !== undefined) state.summary = summary;
  if (target.value) state.replyTo = target.value;
  // The island greets with the active character's name.
  const who = activeCharacter.value;
  const card = who === DEFAULT_CHARACTER ? undefined : characters.value.find((c) => c.file_name === who);
  if (card?.name) state.greeting = card.name;
  if (privacy.value) {
    state.privacy = true;
    // Idle, the island would offer to help as if it watched; it says why it does not.
    if (status === 'idle' && state.summary === undefined) state.summary = t.value('islandText:page.privacy');
  }
  if (unsent.value) state.unsent = unsent.value;
  const texts = islandTexts.value;
  if (texts) state.texts = texts;
  return state;
});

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

// Changes the text of a line already shown (a reply that grows).
export function retextTurn(id: string, text: string): void {
  const list = conversation.value;
  // The line is nearly always the last one: look from the end.
  for (let i = list.length - 1; i >= 0; i--) {
    if (list[i]!.id === id) {
      const next = list.slice();
      next[i] = { ...list[i]!, text };
      conversation.value = next;
      return;
    }
  }
}

export function clearConversation(): void {
  conversation.value = [];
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

// Files found for a drop join the others (a file dropped again is replaced),
// the newest `limit` kept.
export function addAttachments(found: Attachment[], limit: number): void {
  const kept = attachments.value.filter((a) => !found.some((f) => f.path === a.path));
  attachments.value = [...kept, ...found].slice(-limit);
}

export function removeAttachment(path: string): void {
  attachments.value = attachments.value.filter((a) => a.path !== path);
}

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
  cardList.value = [...cardList.value.filter((c) => c.id !== card.id), card];
}

export function dropCard(cardId: string): void {
  cardAnswers.delete(cardId);
  if (cardList.value.some((c) => c.id === cardId)) cardList.value = cardList.value.filter((c) => c.id !== cardId);
}

export function cardAnswer(cardId: string): ((actionId: string) => void) | undefined {
  return cardAnswers.get(cardId);
}

// Back to the start (tests).
export function resetAssistant(): void {
  batch(() => {
    jobRows.value = [];
    cardList.value = [];
    target.value = undefined;
    handsFree.value = false;
    conversation.value = [];
    attachments.value = [];
    unsentText.value = null;
  });
  cardAnswers.clear();
}
