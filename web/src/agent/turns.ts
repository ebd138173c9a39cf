// One request to the agent and its streamed reply: the session of the
// conversation, the context, the stream, and what the bar and the island show
// while it lasts. Turns run one after another. A failure says its text in the
// conversation and leaves it usable; a stream that ends early keeps what came.

import { batch, signal } from '@preact/signals';
import { errorText, invoke, stream, type ChatStreamMessage, type Json, type Stream } from '../bridge';
import { t } from '../state/i18n';
import { addTurn, clearConversation, retextTurn, setUnsent, type IslandJob } from '../state/assistant';
import { plugActivity, type Activity } from '../state/status';
import { readTurnEvent, type Approval, type Step } from './events';
import { plainText } from './markdown';
import { characterId, characterPrompt, composeMessage, gatherContext, storeExchange } from './context';
import { ensureRunning, readStatus } from './tool';
import { takeAttachments, attach, asksToLook, lookAtScreen, PRIVACY } from './screen';
import { answerJob, approvalCard, jobs, NOT_RUNNING } from './jobs';
import { readDesktopRequest, runDesktop } from './desktop';
import { askToConnect, readConnectRequest } from './connect';

export interface TurnOptions {
  // A transcribed utterance: recalled from and stored in the voice memory by
  // the voice loop, not here.
  spoken?: boolean;
  // The job this request answers.
  replyTo?: string;
  // Each piece of the reply as it arrives (the voice loop speaks them).
  onText?: (piece: string) => void;
}

export type TurnEnd = 'done' | 'stopped' | 'failed' | 'early';

export interface TurnResult {
  end: TurnEnd;
  reply: string;
  error?: string;
}

export type Phase = 'waiting' | 'thinking' | 'speaking' | 'working' | 'stopping';

export interface LiveTurn {
  n: number;
  question: string;
  reply: string;
  phase: Phase;
  activity: string | null;
  steps: Step[];
  // The conversation line the reply grows in, once it has text.
  lineId: string | null;
  // Approvals of this turn waiting for an answer, by card id.
  approvals: Map<string, string>;
}

export const live = signal<LiveTurn | null>(null);
// The island's row of the turn: the live one, or the last one's outcome.
export const turnJob = signal<IslandJob | null>(null);

// Hooks the loop gives: whether privacy is on, and what to say when the
// agent tool cannot answer.
export interface TurnHost {
  privacy(): boolean;
  toolProblem(): void;
  // The island may use the page's own cards; the loop answers them.
  showApproval(cardId: string, card: ReturnType<typeof approvalCard>): void;
  dropApproval(cardId: string): void;
}

let host: TurnHost = { privacy: () => false, toolProblem: () => {}, showApproval: () => {}, dropApproval: () => {} };
export function setTurnHost(h: TurnHost): void {
  host = h;
}

let session: string | null = null;
let conversationId = `c-${Date.now()}`;
let counter = 0;
let chain: Promise<unknown> = Promise.resolve();
let current: { stream: Stream<'hexarn_local_chat_stream'> | null; abandon: () => void } | null = null;

export function notice(text: string, error = true): void {
  addTurn(error ? { role: 'notice', text, tone: 'error' } : { role: 'notice', text });
}

const TITLE_CHARS = 60;
const LABEL_CHARS = 48;
const RESULT_CHARS = 130;
// Only the end of a long reply is read for its one-line tail.
const TAIL_SOURCE = 600;

function shorten(text: string, max: number): string {
  const one = text.replace(/\s+/g, ' ').trim();
  return one.length <= max ? one : `${one.slice(0, max - 1).trimEnd()}…`;
}

// The end of the reply so far, for the island's one-line status.
export function tail(text: string, max: number): string {
  const one = text.replace(/\s+/g, ' ').trim();
  if (one.length <= max) return one;
  const cut = one.slice(one.length - max + 1);
  const space = cut.indexOf(' ');
  return `…${space > 0 && space < 12 ? cut.slice(space + 1) : cut}`;
}

// The first sentence or line of a reply, for the island's result line.
export function firstSentence(text: string): string {
  const line = plainText(text.trim().split('\n')[0] ?? '');
  const m = /^(.+?[.!?])(\s|$)/.exec(line);
  return shorten(m ? m[1]! : line, RESULT_CHARS);
}

function setLive(change: Partial<LiveTurn>): void {
  const l = live.value;
  if (!l) return;
  const next = { ...l, ...change };
  live.value = next;
  project(next);
}

const PHASE_STATUS = { waiting: 'thinking', thinking: 'thinking', speaking: 'speaking', working: 'working', stopping: 'working' } as const;

// The status while a turn runs: what it is doing, in the words of its phase.
export function turnActivity(l: LiveTurn): Activity {
  const label =
    l.phase === 'waiting'
      ? t.value('agent:turn.waiting')
      : l.phase === 'stopping'
        ? t.value('agent:turn.stopping')
        : l.activity
          ? shorten(l.activity, LABEL_CHARS)
          : l.reply
            ? tail(plainText(l.reply.slice(-TAIL_SOURCE)), LABEL_CHARS)
            : t.value('agent:turn.thinking');
  return { status: PHASE_STATUS[l.phase], label };
}
plugActivity('turn', () => (live.value ? turnActivity(live.value) : null));

// What the island and the bar show of the live turn.
function project(l: LiveTurn): void {
  const job: IslandJob = { id: `turn-${l.n}`, title: shorten(l.question, TITLE_CHARS), state: 'working', canStop: true };
  const activity = l.activity ?? (l.reply ? tail(plainText(l.reply.slice(-TAIL_SOURCE)), 120) : undefined);
  if (activity) job.activity = activity;
  if (l.steps.length) job.steps = l.steps;
  turnJob.value = job;
}

function finish(l: LiveTurn, end: TurnEnd, error?: string): void {
  const state = end === 'done' ? 'done' : end === 'stopped' ? 'stopped' : 'failed';
  const job: IslandJob = { id: `turn-${l.n}`, title: shorten(l.question, TITLE_CHARS), state };
  const result =
    end === 'stopped' ? t.value('agent:turn.stopped') : end === 'done' ? (l.reply ? firstSentence(l.reply) : undefined) : (error ?? t.value('agent:turn.early'));
  if (result) job.result = result;
  if (l.reply) job.reply = l.reply;
  for (const id of l.approvals.keys()) host.dropApproval(id);
  batch(() => {
    live.value = null;
    turnJob.value = job;
  });
}

function growReply(l: LiveTurn, piece: string): LiveTurn {
  const reply = l.reply + piece;
  let lineId = l.lineId;
  if (lineId === null) {
    lineId = addTurn({ role: 'assistant', text: reply }).id;
  } else {
    retextTurn(lineId, reply);
  }
  return { ...l, reply, lineId, phase: l.activity ? 'working' : 'speaking' };
}

export interface RunState {
  ended: TurnEnd | null;
  error?: string;
  desktop: Promise<void>;
}

// Applies one stream message to the live turn.
export function applyTurnMessage(message: ChatStreamMessage, run: RunState, onText?: (piece: string) => void): void {
  const l = live.value;
  if (!l || run.ended) return;
  const e = readTurnEvent(message);
  switch (e.kind) {
    case 'text': {
      const next = growReply(l, e.text);
      live.value = next;
      project(next);
      onText?.(e.text);
      return;
    }
    case 'activity':
      setLive({ activity: e.text, phase: e.text ? 'working' : l.reply ? 'speaking' : 'thinking' });
      return;
    case 'steps':
      setLive({ steps: e.steps });
      return;
    case 'approval':
      raiseApproval(l, e.approval);
      return;
    case 'desktop':
      run.desktop = run.desktop.then(() => act(e.request));
      return;
    case 'connect': {
      const request = readConnectRequest(e.request);
      if (request) askToConnect(request, (failure) => notice(failure));
      return;
    }
    case 'error':
      run.ended = 'failed';
      run.error = e.message;
      return;
    case 'done':
      run.ended = e.cancelled || l.phase === 'stopping' ? 'stopped' : 'done';
      return;
    default:
      return;
  }
}

function raiseApproval(l: LiveTurn, approval: Approval): void {
  const id = `approval:main:${approval.id}`;
  l.approvals.set(id, approval.id);
  host.showApproval(id, approvalCard(id, approval, cardTexts()));
}

export function cardTexts() {
  return {
    allowOnce: t.value('agent:card.allowOnce'),
    allowAlways: t.value('agent:card.allowAlways'),
    deny: t.value('agent:card.deny'),
    source: t.value('agent:card.source'),
  };
}

// An approval of the chat turn answered; the failure text, or null.
export async function answerTurnApproval(cardId: string, decision: string): Promise<string | null> {
  const l = live.value;
  const approvalId = l?.approvals.get(cardId);
  if (!l || !approvalId) return null;
  try {
    const written = await invoke('hexarn_local_send_control', { line: { type: 'approval', id: approvalId, decision } });
    if (!written) return t.value('agent:tool.notRunning');
    l.approvals.delete(cardId);
    host.dropApproval(cardId);
    return null;
  } catch (e) {
    return errorText(e);
  }
}

async function act(request: Json): Promise<void> {
  const steps = readDesktopRequest(request);
  if (typeof steps === 'string') {
    notice(t.value('agent:drive.badRequest', { why: steps }));
    return;
  }
  const before = live.value?.activity ?? null;
  setLive({ activity: t.value('agent:drive.label'), phase: 'working' });
  const out = await runDesktop(steps, host.privacy());
  setLive({ activity: before });
  if (out.failure) notice(out.failure === PRIVACY ? t.value('agent:screen.privacy') : t.value('agent:drive.failed', { why: out.failure }));
  if (out.skipped.length) notice(t.value('agent:drive.skipped', { marks: out.skipped.join('; ') }), false);
  if (out.captures.length) {
    attach({
      id: 'overlay',
      kind: 'overlay',
      images: out.captures.map((c) => c.dataUrl),
      text: `Screen capture ${out.captures[0]!.captureId} (${out.captures.length} display${out.captures.length > 1 ? 's' : ''})`,
    });
  }
}

// The character the session was made for: another one starts a new session
// with its card.
let sessionCharacter: string | null = null;

async function ensureSession(): Promise<string> {
  const who = characterId();
  if (session && sessionCharacter === who) return session;
  let systemPrompt: string | null = null;
  if (who) {
    const made = await characterPrompt(who);
    systemPrompt = made.prompt;
    if (made.failure) notice(t.value('agent:turn.characterFailed', { why: made.failure }));
  }
  session = await invoke('hexarn_local_create_session', systemPrompt ? { systemPrompt } : {});
  sessionCharacter = who;
  return session;
}

// A fresh conversation: a new session at the next turn.
export function newConversation(): void {
  session = null;
  conversationId = `c-${Date.now()}`;
  clearConversation();
  turnJob.value = null;
}

async function answer(text: string, runId: string): Promise<TurnResult> {
  const title = jobs.value.find((j) => j.runId === runId)?.title ?? t.value('agent:job.theJob');
  const failure = await answerJob(runId, text);
  if (failure === null) {
    notice(t.value('agent:job.answered', { title }), false);
    return { end: 'done', reply: '' };
  }
  const said = failure === NOT_RUNNING ? t.value('agent:job.notRunning', { title }) : failure;
  notice(said);
  return { end: 'failed', reply: '', error: said };
}

async function run(text: string, options: TurnOptions): Promise<TurnResult> {
  const n = ++counter;
  setUnsent(null);
  let abandoned = false;
  let giveUp: () => void = () => {};
  const givenUp = new Promise<void>((resolve) => (giveUp = resolve));
  live.value = { n, question: text, reply: '', phase: 'waiting', activity: null, steps: [], lineId: null, approvals: new Map() };
  project(live.value);
  current = {
    stream: null,
    abandon: () => {
      abandoned = true;
      giveUp();
    },
  };
  const l0 = live.value;
  const fail = (error: string, end: TurnEnd = 'failed'): TurnResult => {
    const l = live.value ?? l0;
    if (end === 'stopped') notice(t.value('agent:turn.stopped'), false);
    else notice(error);
    finish(l, end, error);
    return { end, reply: l.reply, error };
  };
  try {
    if (!(await ensureRunning(() => !abandoned))) {
      if (abandoned) return fail(t.value('agent:turn.stopped'), 'stopped');
      host.toolProblem();
      if (!options.spoken) setUnsent(text);
      return fail(t.value('agent:turn.noAgent'));
    }
    if (abandoned) return fail(t.value('agent:turn.stopped'), 'stopped');
    const privacy = host.privacy();
    if (asksToLook(text)) {
      const looked = await lookAtScreen(privacy);
      for (const f of looked.failures) {
        if (f === PRIVACY) notice(t.value('agent:screen.privacy'), false);
        else notice(t.value('agent:screen.failed', { why: f }));
      }
    }
    const context = await gatherContext(text, { privacy, spoken: !!options.spoken });
    for (const f of context.failures) notice(t.value('agent:turn.contextFailed', { why: f }));
    const attachments = takeAttachments();
    const extras = attachments.map((a) => a.text).filter((x): x is string => !!x);
    const images = attachments.flatMap((a) => a.images);
    const message = composeMessage(text, context, extras);
    const sessionId = await ensureSession();
    if (abandoned) return fail(t.value('agent:turn.stopped'), 'stopped');
    setLive({ phase: 'thinking' });
    const state: RunState = { ended: null, desktop: Promise.resolve() };
    const s = stream('hexarn_local_chat_stream', { sessionId, message, ...(images.length ? { images } : {}) }, (m) =>
      applyTurnMessage(m, state, options.onText),
    );
    current.stream = s;
    try {
      // A stream the page stopped listening to ends here, not when the
      // agent gets round to it.
      await Promise.race([s.done, givenUp]);
    } catch (e) {
      state.ended ??= 'failed';
      state.error ??= errorText(e);
    } finally {
      s.close();
    }
    await state.desktop;
    const l = live.value ?? l0;
    if (abandoned && !state.ended) state.ended = 'stopped';
    const end = state.ended ?? 'early';
    if (end === 'failed' || end === 'early') {
      const error = state.error ?? t.value('agent:turn.early');
      notice(error);
      if (end === 'failed') void readStatus().then((s2) => s2.status !== 'running' && host.toolProblem());
      finish(l, end, error);
      return { end, reply: l.reply, error };
    }
    if (end === 'stopped') notice(t.value('agent:turn.stopped'), false);
    finish(l, end);
    if (end === 'done' && !options.spoken && l.reply) {
      const stored = await storeExchange(text, l.reply, conversationId);
      if (stored) notice(t.value('agent:turn.notStored', { why: stored }));
    }
    return { end, reply: l.reply };
  } catch (e) {
    // A call before the stream failed (the session, a capture).
    return fail(errorText(e));
  } finally {
    current = null;
  }
}

// Sends one request to the agent, or as the answer to a job. The voice
// loop hands transcribed turns here with `spoken`.
export function sendTurn(text: string, options: TurnOptions = {}): Promise<TurnResult> {
  const body = text.trim();
  if (!body) return Promise.resolve({ end: 'failed', reply: '', error: 'empty' });
  const next = chain.then(() => (options.replyTo ? answer(body, options.replyTo) : run(body, options)));
  chain = next.catch(() => undefined);
  return next;
}

export function turnBusy(): boolean {
  return live.value !== null;
}

// The stop button, Escape and "voice:cancel-job". A turn still waiting for
// the agent is given up here; a streaming one is asked to stop and ends
// when the agent says so. False when there is nothing to stop.
export async function stopTurn(): Promise<boolean> {
  const l = live.value;
  if (!l || !current) return false;
  if (l.phase === 'stopping') return true;
  setLive({ phase: 'stopping' });
  if (!current.stream) {
    current.abandon();
    return true;
  }
  try {
    const asked = await invoke('hexarn_local_cancel_turn');
    if (!asked) {
      // Nothing the agent can stop (its HTTP transport): stop listening.
      current?.abandon();
      current?.stream?.close();
    }
    return true;
  } catch (e) {
    notice(errorText(e));
    setLive({ phase: l.reply ? 'speaking' : 'thinking' });
    return false;
  }
}

export function resetTurns(): void {
  live.value = null;
  turnJob.value = null;
  session = null;
  counter = 0;
  chain = Promise.resolve();
  current = null;
}
