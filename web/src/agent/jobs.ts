// The agent's background jobs, as the job watch reports them: the records,
// their island rows, and the cards they raise (approvals, and questions that
// offer answers to pick). Stops, answers and reveals go back through their
// commands; their failures are said in the conversation.

import { signal } from '@preact/signals';
import { errorText, failureOf, invoke, stream, type AgentJob, type JobWatchMessage, type Json, type Stream } from '../bridge';
import type { IslandCard, IslandJob, JobState } from '../state/assistant';
import { payload, isObject, readApproval, readSteps, textOf, type Approval } from './events';

export const jobs = signal<AgentJob[]>([]);

// Cards a job raised that wait for an answer, by card id.
export interface JobCard {
  runId: string;
  card: IslandCard;
  answer: { kind: 'approval'; approvalId: string } | { kind: 'choice'; choices: string[] };
}
export const jobCards = signal<JobCard[]>([]);

const STATE: Record<AgentJob['state'], JobState> = {
  queued: 'queued',
  running: 'working',
  needs_you: 'needs_you',
  done: 'done',
  failed: 'failed',
  stopped: 'stopped',
};

export const isOpen = (job: AgentJob) => job.state === 'queued' || job.state === 'running' || job.state === 'needs_you';

// One job as the island's background row shows it.
export function islandJobOf(job: AgentJob): IslandJob {
  const steps = readSteps(job.todos);
  const out: IslandJob = { id: job.runId, title: job.title, state: STATE[job.state], background: true, canStop: isOpen(job) };
  if (job.activity) out.activity = job.activity;
  if (steps.length) out.steps = steps;
  if (job.summary) out.result = job.summary;
  if (job.text) out.reply = job.text;
  if (job.agent) out.agent = job.agent;
  if (job.question) out.question = job.question;
  if (job.outputs.length) out.canOpen = true;
  if (job.leftForYou.length) out.note = `Left for you: ${job.leftForYou.join('; ')}`;
  return out;
}

// The island lists every open job and the latest finished ones.
export const FINISHED_SHOWN = 2;

export function islandJobs(list: AgentJob[]): IslandJob[] {
  const finished = list.filter((j) => !isOpen(j)).sort((a, b) => (b.finishedAt ?? 0) - (a.finishedAt ?? 0));
  const kept = new Set(finished.slice(0, FINISHED_SHOWN).map((j) => j.runId));
  return list.filter((j) => isOpen(j) || kept.has(j.runId)).map(islandJobOf);
}

export function approvalCardId(runId: string, approvalId: string): string {
  return `approval:${runId}:${approvalId}`;
}

export const DECISIONS = ['once', 'always', 'deny'] as const;
export type Decision = (typeof DECISIONS)[number];

export interface CardTexts {
  allowOnce: string;
  allowAlways: string;
  deny: string;
  source: string;
}

export function approvalCard(id: string, approval: Approval, texts: CardTexts, jobTitle?: string): IslandCard {
  const card: IslandCard = {
    id,
    kind: 'approval',
    title: approval.title,
    actions: [
      { id: 'once', label: texts.allowOnce, style: 'primary' },
      { id: 'always', label: texts.allowAlways, style: 'secondary' },
      { id: 'deny', label: texts.deny, style: 'secondary' },
    ],
    source: jobTitle ?? texts.source,
  };
  if (approval.body) card.body = approval.body;
  if (approval.preview) card.preview = { text: approval.preview, format: 'code' };
  return card;
}

// Newer record wins: the watch's first answer may be older than an event
// that came before it.
function upsert(list: AgentJob[], job: AgentJob): AgentJob[] {
  const at = list.findIndex((j) => j.runId === job.runId);
  if (at < 0) return [...list, job];
  if (list[at]!.updatedAt > job.updatedAt) return list;
  const next = list.slice();
  next[at] = job;
  return next;
}

export function mergeSnapshot(list: AgentJob[], snapshot: AgentJob[]): AgentJob[] {
  let out = list;
  for (const job of snapshot) out = upsert(out, job);
  return out.slice().sort((a, b) => a.startedAt - b.startedAt);
}

function dropCardsOf(runId: string): void {
  if (jobCards.value.some((c) => c.runId === runId)) jobCards.value = jobCards.value.filter((c) => c.runId !== runId);
}

function choicesOf(data: Json): string[] {
  if (!isObject(data)) return [];
  const list = data.options ?? data.choices;
  return Array.isArray(list) ? list.map((c) => textOf(c)).filter((c): c is string => !!c).slice(0, 4) : [];
}

// One message of the watch. An event for a job the page never heard of, and
// that the registry did not record, is passed over.
export function applyJobMessage(message: JobWatchMessage, texts: CardTexts): void {
  const known = jobs.value.find((j) => j.runId === message.runId);
  if (!message.job && !known) return;
  if (message.job) jobs.value = upsert(jobs.value, message.job);
  const job = message.job ?? known!;
  const data = payload(message.data);
  if (!isOpen(job)) {
    dropCardsOf(job.runId);
    return;
  }
  if (message.event === 'approval_request') {
    const approval = readApproval(data);
    if (!approval) return;
    const id = approvalCardId(job.runId, approval.id);
    const card = approvalCard(id, approval, texts, job.title);
    jobCards.value = [...jobCards.value.filter((c) => c.card.id !== id), { runId: job.runId, card, answer: { kind: 'approval', approvalId: approval.id } }];
  } else if (message.event === 'job_needs_you') {
    const choices = choicesOf(data);
    const id = `question:${job.runId}`;
    const rest = jobCards.value.filter((c) => c.card.id !== id);
    if (!choices.length) {
      jobCards.value = rest;
      return;
    }
    const card: IslandCard = {
      id,
      kind: 'notice',
      title: job.question ?? job.title,
      actions: choices.map((label, i) => ({ id: `choice:${i}`, label, style: i === 0 ? 'primary' : 'secondary' })),
      source: job.title,
    };
    jobCards.value = [...rest, { runId: job.runId, card, answer: { kind: 'choice', choices } }];
  } else if (job.state !== 'needs_you') {
    // An answered question goes when the job runs on.
    const id = `question:${job.runId}`;
    if (jobCards.value.some((c) => c.card.id === id)) jobCards.value = jobCards.value.filter((c) => c.card.id !== id);
  }
}

// Answers a job's card; the failure text, or null. The card goes once the
// answer reached the agent.
export async function answerJobCard(cardId: string, actionId: string): Promise<string | null> {
  const entry = jobCards.value.find((c) => c.card.id === cardId);
  if (!entry) return null;
  try {
    let written: boolean;
    if (entry.answer.kind === 'approval') {
      if (!(DECISIONS as readonly string[]).includes(actionId)) return null;
      written = await invoke('hexarn_local_send_control', {
        line: { type: 'approval', id: entry.answer.approvalId, decision: actionId, runId: entry.runId },
      });
    } else {
      const choice = entry.answer.choices[Number(actionId.replace('choice:', ''))];
      if (choice === undefined) return null;
      written = await invoke('hexarn_job_answer', { runId: entry.runId, text: choice });
    }
    if (!written) return NOT_RUNNING;
    jobCards.value = jobCards.value.filter((c) => c.card.id !== cardId);
    return null;
  } catch (e) {
    return errorText(e);
  }
}

export const NOT_RUNNING = 'not-running';

// Stops a job; the failure text (or NOT_RUNNING), or null.
export async function stopJob(runId: string): Promise<string | null> {
  try {
    return (await invoke('hexarn_job_stop', { runId })) ? null : NOT_RUNNING;
  } catch (e) {
    return errorText(e);
  }
}

export async function answerJob(runId: string, text: string): Promise<string | null> {
  try {
    return (await invoke('hexarn_job_answer', { runId, text })) ? null : NOT_RUNNING;
  } catch (e) {
    return errorText(e);
  }
}

// Shows one of a job's files in the file manager.
export async function revealOutput(path: string): Promise<string | null> {
  return failureOf(invoke('hexarn_job_reveal', { path }));
}

export interface JobWatch {
  stop(): void;
  // The watch's own answer: null once it stands, the failure text if not.
  ready: Promise<string | null>;
}

export function watchJobs(texts: () => CardTexts): JobWatch {
  let live: Stream<'hexarn_jobs_watch'> | null = stream('hexarn_jobs_watch', {}, (m) => applyJobMessage(m, texts()));
  const ready = live.done.then(
    (snapshot) => {
      jobs.value = mergeSnapshot(jobs.value, snapshot);
      return null;
    },
    (e: unknown) => errorText(e),
  );
  return {
    stop() {
      live?.close();
      live = null;
    },
    ready,
  };
}

export function resetJobs(): void {
  jobs.value = [];
  jobCards.value = [];
}
