import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatchIslandAction } from '../state/actions';
import { assistant, conversation } from '../state/assistant';
import { startAgentLoop, TOOL_CARD } from './loop';
import { sendTurn } from './turns';
import { agent } from '../voice/agent';
import { AgentRig, resetAgent, until } from './testing';
import { privacy, privacyChanged } from '../state/privacy';
import { chooseCharacter, DEFAULT_CHARACTER } from '../state/characters';
import type { Character } from '../bridge';

const ask = (text: string, replyTo?: string) => dispatchIslandAction(replyTo ? { type: 'submit', text, replyTo } : { type: 'submit', text });
const lastLine = () => conversation.value[conversation.value.length - 1];
const texts = () => conversation.value.map((t) => `${t.role}: ${t.text}`);
const turnRow = () => assistant.value.jobs.find((j) => j.id.startsWith('turn-'));

describe('the agent loop', () => {
  let rig: AgentRig;
  let stop: () => void;
  beforeEach(() => {
    resetAgent();
    rig = new AgentRig();
  });
  afterEach(() => {
    stop?.();
    vi.useRealTimers();
    resetAgent();
  });

  it('streams a reply in parts into the island and the conversation, then keeps the exchange', async () => {
    stop = startAgentLoop();
    ask('What changed today?');
    const turn = await rig.turn();
    const sent = rig.fake.callsOf('hexarn_local_chat_stream')[0]!.args;
    expect(sent.sessionId).toBe('stdio-session');
    expect(sent.message).toMatch(/^<context>\nFrontmost app: Editor\n<\/context>\n\nWhat changed today\?$/);
    await until(() => expect(assistant.value.status).toBe('thinking'));
    expect(turnRow()).toMatchObject({ title: 'What changed today?', state: 'working', canStop: true });

    turn.say('delta', { text: 'Two ' });
    expect(assistant.value.status).toBe('speaking');
    expect(lastLine()).toMatchObject({ role: 'assistant', text: 'Two ' });
    turn.say('tool_call', { name: 'git', detail: 'Reading the log' });
    expect(assistant.value).toMatchObject({ status: 'working', label: 'Reading the log' });
    turn.say('tool_call', {});
    turn.say('delta', { text: 'files **changed**.\nSee the diff.' });
    expect(turnRow()!.activity).toBe('Two files changed. See the diff.');
    expect(assistant.value.label).toBe('Two files changed. See the diff.');
    turn.say('done', {});
    turn.end();

    await until(() => expect(turnRow()!.state).toBe('done'));
    expect(turnRow()).toMatchObject({ result: 'Two files changed.', reply: 'Two files **changed**.\nSee the diff.' });
    expect(turnRow()!.canStop).toBeUndefined();
    expect(assistant.value.status).toBe('idle');
    expect(assistant.value.label).toBeUndefined();
    expect(texts()).toEqual(['user: What changed today?', 'assistant: Two files **changed**.\nSee the diff.']);
    await until(() => expect(rig.fake.callsOf('voice_memory_store_exchange')).toHaveLength(1));
    expect(rig.fake.callsOf('voice_memory_store_exchange')[0]!.args).toMatchObject({
      userText: 'What changed today?',
      aiSummary: 'Two files **changed**.\nSee the diff.',
      namespace: 'chat',
    });
  });

  it('opens one session per conversation and runs turns one after another', async () => {
    stop = startAgentLoop();
    ask('one');
    ask('two');
    const first = await rig.turn(1);
    expect(rig.fake.callsOf('hexarn_local_chat_stream')).toHaveLength(1);
    first.say('done', {});
    first.end();
    const second = await rig.turn(2);
    second.say('done', {});
    second.end();
    await until(() => expect(rig.fake.callsOf('hexarn_local_chat_stream').map((c) => c.args.message)).toEqual(['<context>\nFrontmost app: Editor\n</context>\n\none', '<context>\nFrontmost app: Editor\n</context>\n\ntwo']));
    expect(rig.fake.callsOf('hexarn_local_create_session')).toHaveLength(1);
  });

  it("starts the session with the active character's card, and a new one when the character changes", async () => {
    const card = { name: 'Mira', description: 'A patient guide.', personality: 'calm', scenario: 'A quiet library', mes_example: '<START>\nMira: Take your time.' };
    rig.fake
      .on('set_active_character_id', () => null)
      .on('character_get_avatar', () => ({ file_name: 'mira.png', mime_type: 'image/png', base64: '' }))
      .on('character_get', () => ({ ...({} as Character), ...card, data: {} as Character['data'] }));
    await chooseCharacter('mira');
    stop = startAgentLoop();
    ask('where were we?');
    const first = await rig.turn(1);
    const prompt = String(rig.fake.callsOf('hexarn_local_create_session')[0]!.args.systemPrompt);
    for (const part of ['You are Mira.', 'A patient guide.', 'Personality: calm', 'Scenario: A quiet library', 'Mira: Take your time.']) expect(prompt).toContain(part);
    first.say('done', {});
    first.end();
    await chooseCharacter(DEFAULT_CHARACTER);
    ask('and now?');
    const second = await rig.turn(2);
    second.end();
    expect(rig.fake.callsOf('hexarn_local_create_session').map((c) => c.args)).toEqual([{ systemPrompt: prompt }, {}]);
  });

  it('raises an approval as a card and sends the answer the person picks', async () => {
    stop = startAgentLoop();
    ask('Clean up');
    const turn = await rig.turn();
    turn.say('approval_request', { id: 'ap-1', tool: 'shell', command: 'rm -r build' });
    const card = assistant.value.cards.find((c) => c.id === 'approval:main:ap-1');
    expect(card).toMatchObject({ kind: 'approval', title: 'Use shell', preview: { text: 'rm -r build', format: 'code' } });
    expect(card!.actions.map((a) => a.id)).toEqual(['once', 'always', 'deny']);

    dispatchIslandAction({ type: 'card', cardId: 'approval:main:ap-1', action: 'always' });
    await until(() => expect(assistant.value.cards).toEqual([]));
    expect(rig.fake.callsOf('hexarn_local_send_control').map((c) => c.args.line)).toEqual([
      { type: 'approval', id: 'ap-1', decision: 'always' },
    ]);
  });

  it('keeps an approval card whose answer did not reach the agent, and says why', async () => {
    stop = startAgentLoop();
    rig.fake.fail('hexarn_local_send_control', 'stdin write: Broken pipe');
    ask('Clean up');
    const turn = await rig.turn();
    turn.say('approval_request', { id: 'ap-1', title: 'Delete the build folder' });
    dispatchIslandAction({ type: 'card', cardId: 'approval:main:ap-1', action: 'once' });
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'stdin write: Broken pipe', tone: 'error' }));
    expect(assistant.value.cards.map((c) => c.id)).toEqual(['approval:main:ap-1']);
    // The turn ending takes its cards with it.
    turn.say('done', {});
    turn.end();
    await until(() => expect(assistant.value.cards).toEqual([]));
  });

  it.each([
    ['the island stop button', () => dispatchIslandAction({ type: 'stop', jobId: 'turn-1' })],
    ['Escape', () => dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['"voice:cancel-job"', (rig: AgentRig) => rig.fake.emit('voice:cancel-job', null)],
  ])('stops a streaming turn from %s and keeps what came', async (_, stopIt) => {
    stop = startAgentLoop();
    ask('Write a long story');
    const turn = await rig.turn();
    turn.say('delta', { text: 'Once upon' });
    stopIt(rig);
    await until(() => expect(rig.fake.callsOf('hexarn_local_cancel_turn')).toHaveLength(1));
    expect(assistant.value.label).toBe('agent:turn.stopping');
    turn.say('done', { cancelled: true });
    turn.end();
    await until(() => expect(turnRow()!.state).toBe('stopped'));
    expect(turnRow()).toMatchObject({ result: 'agent:turn.stopped', reply: 'Once upon' });
    expect(texts().slice(-2)).toEqual(['assistant: Once upon', 'notice: agent:turn.stopped']);
    expect(rig.fake.callsOf('voice_memory_store_exchange')).toHaveLength(0);
  });

  it('stops listening when the agent cannot stop the turn, so the conversation goes on', async () => {
    stop = startAgentLoop();
    rig.fake.on('hexarn_local_cancel_turn', () => false);
    ask('Slow one');
    const turn = await rig.turn();
    turn.say('delta', { text: 'Part' });
    dispatchIslandAction({ type: 'stop', jobId: 'turn-1' });
    await until(() => expect(turnRow()!.state).toBe('stopped'));
    // What the agent still sends is not shown.
    turn.say('delta', { text: ' more' });
    expect(turnRow()!.reply).toBe('Part');
    ask('Next');
    await rig.turn(2);
  });

  it('keeps what arrived when the stream ends early or with an error, and stays usable', async () => {
    stop = startAgentLoop();
    ask('First');
    const first = await rig.turn();
    first.say('delta', { text: 'Half an ans' });
    first.end();
    await until(() => expect(turnRow()!.state).toBe('failed'));
    expect(turnRow()).toMatchObject({ reply: 'Half an ans', result: 'agent:turn.early' });
    expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:turn.early', tone: 'error' });

    ask('Second');
    const second = await rig.turn(2);
    second.say('delta', { text: 'Hm' });
    second.say('error', { message: "Talvex's agent stopped unexpectedly." });
    second.say('delta', { text: ' ignored' });
    second.end();
    await until(() => expect(turnRow()).toMatchObject({ state: 'failed', reply: 'Hm', result: "Talvex's agent stopped unexpectedly." }));
    expect(texts().slice(-2)).toEqual(['assistant: Hm', "notice: Talvex's agent stopped unexpectedly."]);
    expect(assistant.value.status).toBe('idle');
  });

  it('shows a failed stream command in the conversation', async () => {
    stop = startAgentLoop();
    rig.fake.fail('hexarn_local_chat_stream', 'hexarn stdio process is not running');
    ask('Hello?');
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'hexarn stdio process is not running' }));
    expect(turnRow()).toMatchObject({ state: 'failed', result: 'hexarn stdio process is not running' });
  });

  it.each([
    ['no download address', 'Download failed: no download address is set for the agent tool', 'agent:tool.noAddressBody agent:tool.putItIn'],
    ['a failed download', 'Download failed: https://dl.example/x: HTTP 404 Not Found', 'agent:tool.missingBody agent:tool.putItIn'],
    ['a failed start', 'Spawn failed: Permission denied', 'Spawn failed: Permission denied'],
  ])('says what to do when the tool is missing: %s', async (_, error, body) => {
    rig.status = { status: 'error', port: 0, error, program: '/data/bin/hexarn' };
    stop = startAgentLoop();
    await until(() => expect(assistant.value.cards.map((c) => c.id)).toContain(TOOL_CARD));
    expect(assistant.value.cards.find((c) => c.id === TOOL_CARD)).toMatchObject({ body });
    ask('Are you there?');
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:turn.noAgent' }));
    expect(rig.fake.callsOf('hexarn_local_chat_stream')).toHaveLength(0);

    // Trying again starts the tool; once it runs the card goes.
    rig.status = { status: 'running', port: 0, error: null };
    const starts = rig.fake.callsOf('hexarn_local_start').length;
    dispatchIslandAction({ type: 'card', cardId: TOOL_CARD, action: 'retry' });
    await until(() => expect(assistant.value.cards.map((c) => c.id)).not.toContain(TOOL_CARD));
    expect(rig.fake.callsOf('hexarn_local_start').length).toBe(starts + 1);
  });

  it('offers the folder of a missing tool, keeps the technical text behind Details, and hands a typed request back', async () => {
    rig.status = { status: 'error', port: 0, error: 'Download failed: http://127.0.0.1:1/x: Failed to connect', program: '/data/bin/hexarn' };
    rig.fake.on('plugin:opener|open_path', () => null);
    stop = startAgentLoop();
    const toolCard = () => assistant.value.cards.find((c) => c.id === TOOL_CARD);
    await until(() => expect(toolCard()).toBeDefined());
    expect(toolCard()!.actions.map((a) => a.id)).toEqual(['folder', 'details', 'retry', 'dismiss']);
    // The address and the client's words show only on asking.
    expect(JSON.stringify(toolCard())).not.toContain('127.0.0.1');
    dispatchIslandAction({ type: 'card', cardId: TOOL_CARD, action: 'details' });
    expect(toolCard()!.body).toContain('http://127.0.0.1:1/x: Failed to connect');
    dispatchIslandAction({ type: 'card', cardId: TOOL_CARD, action: 'details' });
    expect(toolCard()!.body).not.toContain('127.0.0.1');

    dispatchIslandAction({ type: 'card', cardId: TOOL_CARD, action: 'folder' });
    await until(() => expect(rig.fake.callsOf('plugin:opener|open_path').map((c) => c.args)).toEqual([{ path: '/data/bin' }]));
    expect(toolCard()).toBeDefined();

    ask('Book the room for Friday');
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:turn.noAgent' }));
    expect(assistant.value.unsent).toBe('Book the room for Friday');
    // The next request takes its place.
    rig.status = { status: 'running', port: 0, error: null };
    ask('Something else');
    const turn = await rig.turn();
    expect(assistant.value.unsent).toBeUndefined();
    turn.say('done', {});
    turn.end();
  });

  it('waits for a tool that is still downloading, saying so, then sends the request', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    rig.status = { status: 'downloading', port: 0, error: null };
    stop = startAgentLoop();
    await vi.waitFor(() => expect(assistant.value.label).toBe("agent:tool.downloading"));
    ask('Hi');
    await vi.waitFor(() => expect(assistant.value.label).toBe('agent:turn.waiting'));
    expect(rig.fake.callsOf('hexarn_local_chat_stream')).toHaveLength(0);
    rig.status = { status: 'running', port: 0, error: null };
    await vi.advanceTimersByTimeAsync(500);
    vi.useRealTimers();
    const turn = await rig.turn();
    turn.say('done', {});
    turn.end();
  });

  it('sends an answer to the job it replies to, not to the chat', async () => {
    stop = startAgentLoop();
    await until(() => expect(rig.fake.callsOf('hexarn_jobs_watch')).toHaveLength(1));
    rig.jobEvent('job_needs_you', rig.job('j-7', { state: 'needs_you', question: 'Which quarter?' }), { question: 'Which quarter?' });
    dispatchIslandAction({ type: 'reply_target', jobId: 'j-7' });
    expect(assistant.value.replyTo).toEqual({ jobId: 'j-7', title: 'Weekly report' });
    ask('The third', 'j-7');
    await until(() => expect(rig.fake.callsOf('hexarn_job_answer').map((c) => c.args)).toEqual([{ runId: 'j-7', text: 'The third' }]));
    expect(assistant.value.replyTo).toBeUndefined();
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:job.answered' }));
    expect(rig.fake.callsOf('hexarn_local_chat_stream')).toHaveLength(0);
  });

  it('works through a request that asks to look at the screen, and refuses to under privacy', async () => {
    rig.fake
      .on('capture_all_screens', () => [{ monitor_index: 0, is_primary: true, width: 2, height: 2, data: 'data:image/jpeg;base64,AAAA' }])
      .on('ocr_screen', () => [{ text: 'Invoice 42', x: 0, y: 0, width: 1, height: 1 }]);
    stop = startAgentLoop();
    ask('Look at my screen please');
    const turn = await rig.turn();
    const args = rig.fake.callsOf('hexarn_local_chat_stream')[0]!.args;
    expect(args.images).toEqual(['data:image/jpeg;base64,AAAA']);
    expect(args.message).toContain('Text on the screen:\nInvoice 42');
    turn.say('done', {});
    turn.end();

    privacyChanged(true);
    ask('look at my screen again');
    const second = await rig.turn(2);
    expect(rig.fake.callsOf('capture_all_screens')).toHaveLength(1);
    expect(rig.fake.callsOf('get_active_app_context')).toHaveLength(1);
    const again = rig.fake.callsOf('hexarn_local_chat_stream')[1]!.args;
    expect(again.images).toBeUndefined();
    expect(again.message).toBe('look at my screen again');
    expect(texts()).toContain('notice: agent:screen.privacy');
    second.say('done', {});
    second.end();
  });

  it('takes the voice loop\'s heard requests as spoken turns, leaving their memory to that loop', async () => {
    stop = startAgentLoop();
    const result = agent().send('what time is it');
    const turn = await rig.turn();
    expect(agent().busy()).toBe(true);
    expect(rig.fake.callsOf('voice_memory_recall')[0]!.args).toMatchObject({ namespace: 'voice' });
    turn.say('delta', { text: 'Noon.' });
    turn.say('done', {});
    turn.end();
    await expect(result).resolves.toEqual({ end: 'done', reply: 'Noon.' });
    expect(agent().busy()).toBe(false);
    expect(rig.fake.callsOf('voice_memory_store_exchange')).toHaveLength(0);
  });

  it('hands a spoken turn to the agent and its reply back in pieces, leaving the memory to the voice loop', async () => {
    stop = startAgentLoop();
    const pieces: string[] = [];
    const result = sendTurn('what time is it', { spoken: true, onText: (p) => pieces.push(p) });
    const turn = await rig.turn();
    expect(rig.fake.callsOf('voice_memory_recall')[0]!.args).toMatchObject({ namespace: 'voice' });
    turn.say('delta', { text: 'Noon' });
    turn.say('delta', { text: '.' });
    turn.say('done', {});
    turn.end();
    await expect(result).resolves.toEqual({ end: 'done', reply: 'Noon.' });
    expect(pieces).toEqual(['Noon', '.']);
    expect(rig.fake.callsOf('voice_memory_store_exchange')).toHaveLength(0);
  });
});
