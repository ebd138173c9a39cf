import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dispatchIslandAction } from '../state/actions';
import { assistant, conversation } from '../state/assistant';
import { startAgentLoop } from './loop';
import { islandJobOf, islandJobs, mergeSnapshot } from './jobs';
import { AgentRig, resetAgent, until } from './testing';

const rows = () => assistant.value.jobs.filter((j) => j.background);
const lastLine = () => conversation.value[conversation.value.length - 1];

describe('background jobs', () => {
  let rig: AgentRig;
  let stop: () => void;
  beforeEach(async () => {
    resetAgent();
    rig = new AgentRig();
    stop = startAgentLoop();
    await until(() => expect(rig.fake.callsOf('hexarn_jobs_watch')).toHaveLength(1));
  });
  afterEach(() => {
    stop();
    resetAgent();
  });

  it('shows a job as the island row reads it', () => {
    const job = rig.job('j-1', {
      state: 'needs_you',
      activity: 'Reading files',
      question: 'Which quarter?',
      summary: null,
      outputs: ['/data/jobs/j-1/report.md'],
      leftForYou: ['Send it to Ana'],
      todos: [{ content: 'Collect', status: 'completed' }, { content: 'Write', status: 'in_progress' }, 'Check'],
    });
    expect(islandJobOf(job)).toEqual({
      id: 'j-1',
      title: 'Weekly report',
      state: 'needs_you',
      background: true,
      canStop: true,
      activity: 'Reading files',
      question: 'Which quarter?',
      canOpen: true,
      note: 'Left for you: Send it to Ana',
      steps: [
        { text: 'Collect', state: 'done' },
        { text: 'Write', state: 'active' },
        { text: 'Check', state: 'pending' },
      ],
    });
    expect(islandJobOf(rig.job('j-2', { state: 'done', summary: 'Sent.', text: 'All sent.' }))).toMatchObject({
      state: 'done',
      canStop: false,
      result: 'Sent.',
      reply: 'All sent.',
    });
  });

  it('lists every open job and only the latest finished ones in the island', () => {
    const list = [
      rig.job('j-1', { state: 'done', finishedAt: 10 }),
      rig.job('j-2', { state: 'running' }),
      rig.job('j-3', { state: 'failed', finishedAt: 30 }),
      rig.job('j-4', { state: 'stopped', finishedAt: 20 }),
    ];
    expect(islandJobs(list).map((j) => j.id)).toEqual(['j-2', 'j-3', 'j-4']);
  });

  it('keeps the newer record when the watch answer is older than an event', () => {
    const fromEvent = rig.job('j-1', { state: 'done', updatedAt: 9 });
    expect(mergeSnapshot([fromEvent], [rig.job('j-1', { updatedAt: 5 }), rig.job('j-0', { startedAt: 0 })]).map((j) => [j.runId, j.state])).toEqual([
      ['j-0', 'running'],
      ['j-1', 'done'],
    ]);
  });

  it('follows the watch, and passes over an event for a job it never heard of', async () => {
    rig.jobEvent('error', null, { message: 'boom' }, 'j-9');
    expect(rows()).toEqual([]);
    rig.jobEvent('job_started', rig.job('j-1'));
    expect(rows().map((j) => [j.id, j.state])).toEqual([['j-1', 'working']]);
    rig.jobEvent('status', rig.job('j-1', { activity: 'Writing', updatedAt: 2 }));
    expect(rows()[0]!.activity).toBe('Writing');
    rig.jobEvent('job_finished', rig.job('j-1', { state: 'done', summary: 'Done it', updatedAt: 3, finishedAt: 3 }));
    expect(rows()[0]).toMatchObject({ state: 'done', result: 'Done it', canStop: false });
  });

  it('turns a job approval into a card whose answer names the job', async () => {
    const job = rig.job('j-1');
    rig.jobEvent('job_started', job);
    rig.jobEvent('approval_request', job, { id: 'ap-3', title: 'Send the email', command: 'mail ana@example.org' });
    const card = assistant.value.cards.find((c) => c.id === 'approval:j-1:ap-3');
    expect(card).toMatchObject({ kind: 'approval', title: 'Send the email', source: 'Weekly report' });
    expect(assistant.value.status).toBe('needs_you');
    dispatchIslandAction({ type: 'card', cardId: 'approval:j-1:ap-3', action: 'deny' });
    await until(() => expect(assistant.value.cards).toEqual([]));
    expect(assistant.value.status).toBe('idle');
    expect(rig.fake.callsOf('hexarn_local_send_control').map((c) => c.args.line)).toEqual([
      { type: 'approval', id: 'ap-3', decision: 'deny', runId: 'j-1' },
    ]);
  });

  it('offers the answers a question comes with, and sends the one picked', async () => {
    const asking = rig.job('j-1', { state: 'needs_you', question: 'Which quarter?' });
    rig.jobEvent('job_needs_you', asking, { question: 'Which quarter?', options: ['Q1', 'Q2'] });
    const card = assistant.value.cards.find((c) => c.id === 'question:j-1');
    expect(card!.actions.map((a) => a.label)).toEqual(['Q1', 'Q2']);
    dispatchIslandAction({ type: 'card', cardId: 'question:j-1', action: 'choice:1' });
    await until(() => expect(rig.fake.callsOf('hexarn_job_answer').map((c) => c.args)).toEqual([{ runId: 'j-1', text: 'Q2' }]));
    await until(() => expect(assistant.value.cards).toEqual([]));
  });

  it('drops a job\'s cards when it finishes', () => {
    const job = rig.job('j-1');
    rig.jobEvent('approval_request', job, { id: 'ap-1' });
    expect(assistant.value.cards).toHaveLength(1);
    rig.jobEvent('job_finished', rig.job('j-1', { state: 'failed', summary: 'Stopped: Talvex\'s agent stopped.', updatedAt: 2 }));
    expect(assistant.value.cards).toEqual([]);
  });

  it('stops a job, and says so when no agent could take the stop', async () => {
    rig.jobEvent('job_started', rig.job('j-1'));
    dispatchIslandAction({ type: 'stop', jobId: 'j-1' });
    await until(() => expect(rig.fake.callsOf('hexarn_job_stop').map((c) => c.args)).toEqual([{ runId: 'j-1' }]));
    rig.fake.on('hexarn_job_stop', () => false);
    dispatchIslandAction({ type: 'stop', jobId: 'j-1' });
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:tool.notRunning' }));
  });

  it('shows what a finished job made, or says there is nothing', async () => {
    rig.fake.on('hexarn_job_reveal', () => null);
    rig.jobEvent('job_finished', rig.job('j-1', { state: 'done', outputs: ['/data/jobs/j-1/a.md', '/data/jobs/j-1/b.md'] }));
    rig.jobEvent('job_finished', rig.job('j-2', { state: 'done' }));
    dispatchIslandAction({ type: 'job_open', jobId: 'j-1' });
    await until(() => expect(rig.fake.callsOf('hexarn_job_reveal').map((c) => c.args)).toEqual([{ path: '/data/jobs/j-1/a.md' }]));
    rig.fake.fail('hexarn_job_reveal', 'only a job\'s own files can be shown');
    dispatchIslandAction({ type: 'job_open', jobId: 'j-1' });
    await until(() => expect(lastLine()).toMatchObject({ text: "only a job's own files can be shown", tone: 'error' }));
    dispatchIslandAction({ type: 'job_open', jobId: 'j-2' });
    await until(() => expect(lastLine()).toMatchObject({ text: 'agent:job.nothingToShow' }));
  });
});
