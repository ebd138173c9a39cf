// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Json } from '../bridge';
import { dispatchIslandAction, onIslandAction, parseIslandAction, reduce, type IslandAction } from './actions';
import { assistant, conversation, INITIAL_STATE, resetAssistant, showCard, type AssistantState } from './assistant';
import { plugLoops, type Loops } from './loops';
import { preferences } from './preferences';

const withJob: AssistantState = {
  ...INITIAL_STATE,
  jobs: [{ id: 'j-1', title: 'Weekly report', state: 'needs_you' }],
};

describe('parseIslandAction', () => {
  it.each<[string, Json, IslandAction | null]>([
    ['expanded', { type: 'expanded', value: true }, { type: 'expanded', value: true }],
    ['expanded without a boolean', { type: 'expanded', value: 'yes' }, null],
    ['submit, trimmed', { type: 'submit', text: '  hello \n' }, { type: 'submit', text: 'hello' }],
    ['submit with a reply target', { type: 'submit', text: 'ok', replyTo: 'j-1' }, { type: 'submit', text: 'ok', replyTo: 'j-1' }],
    ['a blank submit', { type: 'submit', text: '   ' }, null],
    ['voice', { type: 'voice' }, { type: 'voice' }],
    ['setting', { type: 'setting', key: 'speakReplies', value: false }, { type: 'setting', key: 'speakReplies', value: false }],
    ['setting without a value', { type: 'setting', key: 'speakReplies' }, null],
    ['card', { type: 'card', cardId: 'c1', action: 'approve' }, { type: 'card', cardId: 'c1', action: 'approve' }],
    ['card without an action', { type: 'card', cardId: 'c1' }, null],
    ['reply_target', { type: 'reply_target', jobId: 'j-1' }, { type: 'reply_target', jobId: 'j-1' }],
    ['reply_target cleared', { type: 'reply_target', jobId: null }, { type: 'reply_target', jobId: null }],
    ['stop', { type: 'stop', jobId: 'j-1' }, { type: 'stop', jobId: 'j-1' }],
    ['job_open', { type: 'job_open', jobId: 'j-2' }, { type: 'job_open', jobId: 'j-2' }],
    ['stop without a job', { type: 'stop' }, null],
    ['a natively handled type', { type: 'use_bar' }, null],
    ['no type', { text: 'x' }, null],
    ['an array', [1, 2], null],
    ['a number', 5, null],
  ])('%s', (_name, value, want) => {
    expect(parseIslandAction(value)).toEqual(want);
  });
});

describe('reduce', () => {
  it('sets the reply target with the job title, or "the job" for an unknown job', () => {
    expect(reduce(withJob, { type: 'reply_target', jobId: 'j-1' }).replyTo).toEqual({ jobId: 'j-1', title: 'Weekly report' });
    expect(reduce(withJob, { type: 'reply_target', jobId: 'gone' }).replyTo).toEqual({ jobId: 'gone', title: 'the job' });
  });

  it('clears the reply target on null and after a submit that answers it', () => {
    const targeted = { ...withJob, replyTo: { jobId: 'j-1', title: 'Weekly report' } };
    expect(reduce(targeted, { type: 'reply_target', jobId: null }).replyTo).toBeUndefined();
    expect(reduce(targeted, { type: 'submit', text: 'done', replyTo: 'j-1' }).replyTo).toBeUndefined();
  });

  it('leaves settings to their owners', () => {
    expect(reduce(INITIAL_STATE, { type: 'setting', key: 'speakReplies', value: true })).toBe(INITIAL_STATE);
  });

  it("turns spoken replies on from the island before the voice loop runs: the person's choice, shown at once", () => {
    dispatchIslandAction({ type: 'setting', key: 'speakReplies', value: true });
    expect(preferences.value.speech.speakReplies).toBe(true);
    expect(assistant.value.speakReplies).toBe(true);
    dispatchIslandAction({ type: 'setting', key: 'speakReplies', value: false });
    expect(assistant.value.speakReplies).toBe(false);
  });

  it.each<IslandAction>([
    { type: 'expanded', value: true },
    { type: 'voice' },
    { type: 'card', cardId: 'c', action: 'a' },
    { type: 'stop', jobId: 'j-1' },
    { type: 'job_open', jobId: 'j-1' },
  ])('leaves the state alone for $type (a loop handles it)', (action) => {
    expect(reduce(withJob, action)).toBe(withJob);
  });
});

describe('dispatchIslandAction', () => {
  let hooks: { [K in keyof Loops]: ReturnType<typeof vi.fn> };
  let unplug: () => void;
  beforeEach(() => {
    resetAssistant();
    hooks = {
      submit: vi.fn(), voice: vi.fn(), setting: vi.fn(), card: vi.fn(), stop: vi.fn(), openJob: vi.fn(), expanded: vi.fn(),
    };
    unplug = plugLoops(hooks as unknown as Loops);
  });
  afterEach(() => unplug());

  it.each<[IslandAction, keyof Loops, unknown[]]>([
    [{ type: 'expanded', value: false }, 'expanded', [false]],
    [{ type: 'submit', text: 'hi', replyTo: 'j-1' }, 'submit', [{ text: 'hi', replyTo: 'j-1' }]],
    [{ type: 'voice' }, 'voice', []],
    [{ type: 'setting', key: 'speakReplies', value: true }, 'setting', ['speakReplies', true]],
    [{ type: 'card', cardId: 'agent-card', action: 'approve' }, 'card', ['agent-card', 'approve']],
    [{ type: 'stop', jobId: 'j-1' }, 'stop', ['j-1']],
    [{ type: 'job_open', jobId: 'j-1' }, 'openJob', ['j-1']],
  ])('hands %o to the %s loop', (action, hook, args) => {
    dispatchIslandAction(action);
    expect(hooks[hook]).toHaveBeenCalledWith(...args);
    for (const other of Object.keys(hooks) as (keyof Loops)[]) if (other !== hook) expect(hooks[other]).not.toHaveBeenCalled();
  });

  it('records a submitted request in the conversation', () => {
    dispatchIslandAction({ type: 'submit', text: 'what is on my calendar?' });
    expect(conversation.value.map((t) => [t.role, t.text])).toEqual([['user', 'what is on my calendar?']]);
  });

  it('answers a card the page raised itself without the agent loop', () => {
    const own = vi.fn();
    showCard({ id: 'mine', kind: 'notice', title: 'x', actions: [] }, own);
    dispatchIslandAction({ type: 'card', cardId: 'mine', action: 'dismiss' });
    expect(own).toHaveBeenCalledWith('dismiss');
    expect(hooks.card).not.toHaveBeenCalled();
  });

  it('ignores an action it does not know, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    onIslandAction({ type: 'mystery' });
    expect(warn).toHaveBeenCalledOnce();
    expect(assistant.value).toEqual(INITIAL_STATE);
    warn.mockRestore();
  });
});

describe('the default loops', () => {
  beforeEach(() => resetAssistant());

  it('answer a request, never silently, that the agent is not connected', () => {
    dispatchIslandAction({ type: 'submit', text: 'hello' });
    const s = assistant.value;
    expect(s.status).toBe('needs_you');
    expect(s.cards).toHaveLength(1);
    expect(s.cards[0]!.title).toBe('island.agentMissing');
    expect(conversation.value.map((t) => t.role)).toEqual(['user', 'notice']);
  });

  it('drop their notice when it is dismissed and go back to idle', () => {
    dispatchIslandAction({ type: 'submit', text: 'hello' });
    const card = assistant.value.cards[0]!;
    dispatchIslandAction({ type: 'card', cardId: card.id, action: 'dismiss' });
    expect(assistant.value.cards).toEqual([]);
    expect(assistant.value.status).toBe('idle');
  });
});
