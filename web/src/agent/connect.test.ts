import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dispatchIslandAction } from '../state/actions';
import { assistant, conversation } from '../state/assistant';
import { startAgentLoop } from './loop';
import { connectPath, readConnectRequest } from './connect';
import { AgentRig, resetAgent, until } from './testing';

const card = () => assistant.value.cards.find((c) => c.id.startsWith('connect:'));

describe('connecting a connector the agent needs', () => {
  let rig: AgentRig;
  let stop: () => void;
  beforeEach(() => {
    resetAgent();
    rig = new AgentRig();
    rig.fake.on('open_connect_window', () => null);
    stop = startAgentLoop();
  });
  afterEach(() => {
    stop();
    resetAgent();
  });

  it('asks with a card whose Connect opens the connect window at the connector\'s route', async () => {
    dispatchIslandAction({ type: 'submit', text: 'Post the summary to the team' });
    const turn = await rig.turn();
    turn.say('connector_needed', { templateKey: 'slack/bot v2', name: 'Slack', credentialChain: 'org', projectId: 'p-7', reason: 'Slack is needed to post.' });
    await until(() => expect(card()).toMatchObject({ title: 'agent:connect.title', body: 'Slack is needed to post.' }));
    dispatchIslandAction({ type: 'card', cardId: card()!.id, action: 'connect' });
    await until(() => expect(rig.fake.callsOf('open_connect_window')).toHaveLength(1));
    const path = String(rig.fake.callsOf('open_connect_window')[0]!.args.path);
    const url = new URL(path, 'talvex://localhost');
    expect(url.pathname).toBe('/connect-connector/slack%2Fbot%20v2');
    expect(Object.fromEntries(url.searchParams)).toMatchObject({ credentialChain: 'org', autoStart: 'true', projectId: 'p-7', name: 'Slack' });
    expect(Number(url.searchParams.get('_ts'))).toBeGreaterThan(0);
    expect(card()).toBeUndefined();
  });

  it('opens nothing when the person says not now, and says why a connect window did not open', async () => {
    dispatchIslandAction({ type: 'submit', text: 'Sync my notes' });
    const turn = await rig.turn();
    turn.say('connector_needed', { connector: 'notes' });
    await until(() => expect(card()).toBeDefined());
    dispatchIslandAction({ type: 'card', cardId: card()!.id, action: 'dismiss' });
    expect(rig.fake.callsOf('open_connect_window')).toHaveLength(0);
    rig.fake.fail('open_connect_window', 'Failed to create connect window: no display');
    turn.say('connector_needed', { connector: 'notes' });
    await until(() => expect(card()).toBeDefined());
    dispatchIslandAction({ type: 'card', cardId: card()!.id, action: 'connect' });
    await until(() => expect(conversation.value.map((l) => l.text)).toContain('Failed to create connect window: no display'));
  });

  it.each([
    [{ name: 'Slack' }, null],
    ['slack', null],
    [{ key: 'drive' }, '/connect-connector/drive?credentialChain=&autoStart=true&_ts=5'],
  ])('reads %j', (data, path) => {
    const r = readConnectRequest(data);
    expect(r && connectPath(r, 5)).toBe(path);
  });
});
