import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { followTool, problemOf, readStatus, refreshTool, completeAgentLogin, expectAgentLogin, tool, type ToolState } from './tool';
import { installFakeBridge } from '../bridge/fake';
import { useBridge } from '../bridge';
import { AgentRig, resetAgent, until } from './testing';
import { startAgentLoop } from './loop';
import { setShown, shown } from '../state/window';

const state = (change: Partial<ToolState>): ToolState => ({ status: 'error', error: null, port: 0, callError: null, ...change });

describe('the agent tool', () => {
  let rig: AgentRig;
  beforeEach(() => {
    resetAgent();
    rig = new AgentRig();
  });
  afterEach(() => {
    vi.useRealTimers();
    resetAgent();
  });

  it.each<[string, Partial<ToolState>, unknown]>([
    ['running', { status: 'running' }, null],
    ['stopped', { status: 'stopped' }, null],
    ['downloading', { status: 'downloading' }, { kind: 'busy', status: 'downloading' }],
    [
      'no download address',
      { error: 'Download failed: no download address is set for the agent tool', program: '/home/ana/.local/share/talvex/bin/hexarn' },
      { kind: 'no-address', folder: '/home/ana/.local/share/talvex/bin', detail: 'Download failed: no download address is set for the agent tool' },
    ],
    [
      'a failed download',
      { error: 'Download failed: https://x/y: HTTP 404 Not Found', program: '/data/bin/hexarn' },
      { kind: 'missing', folder: '/data/bin', detail: 'https://x/y: HTTP 404 Not Found' },
    ],
    ['a failed download, before the data folder is known', { error: 'Download failed: x' }, { kind: 'missing', folder: null, detail: 'x' }],
    ['a program at the root', { error: 'Download failed: x', program: '/hexarn' }, { kind: 'missing', folder: '/', detail: 'x' }],
    ['a failed start', { error: 'Timeout: hexarn did not start within 10s' }, { kind: 'failed', detail: 'Timeout: hexarn did not start within 10s' }],
    ['a status call that failed', { status: 'running', callError: 'Command hexarn_local_status not found' }, { kind: 'unreachable', detail: 'Command hexarn_local_status not found' }],
  ])('reads %s', (_, s, expected) => {
    expect(problemOf(state(s))).toEqual(expected);
  });

  it('starts a tool that stopped on its own, but not one that failed, when the bar shows', async () => {
    rig.status = { status: 'stopped', port: 0, error: null };
    await refreshTool();
    expect(rig.fake.callsOf('hexarn_local_start')).toHaveLength(1);
    rig.status = { status: 'error', port: 0, error: 'Spawn failed: x' };
    await refreshTool();
    expect(rig.fake.callsOf('hexarn_local_start')).toHaveLength(1);
  });

  it('looks again only while the tool starts and the bar shows', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    rig.status = { status: 'starting', port: 0, error: null };
    const stop = startAgentLoop();
    await vi.advanceTimersByTimeAsync(1000);
    const looked = rig.fake.callsOf('hexarn_local_status').length;
    expect(looked).toBeGreaterThan(1);
    setShown(false);
    await vi.advanceTimersByTimeAsync(500);
    const after = rig.fake.callsOf('hexarn_local_status').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(rig.fake.callsOf('hexarn_local_status').length).toBe(after);
    stop();
  });

  it('takes an agent sign-in only from a callback it asked for', async () => {
    rig.fake.on('hexarn_local_set_agent_login', () => 2);
    const link = 'derozovizaz://auth?state=s-1234567890abcdef&agent_endpoint=https%3A%2F%2Fagent.example&agent_token=a.b.c';
    expect(await completeAgentLogin(link)).toEqual({ kind: 'foreign' });
    expect(rig.fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(0);
    expectAgentLogin('s-1234567890abcdef');
    expect(await completeAgentLogin(link)).toEqual({ kind: 'agent', failure: null });
    expect(rig.fake.callsOf('hexarn_local_set_agent_login').map((c) => c.args)).toEqual([{ endpoint: 'https://agent.example', token: 'a.b.c' }]);
    // The same callback once more is not taken again.
    expect(await completeAgentLogin(link)).toEqual({ kind: 'foreign' });
    expect(rig.fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(1);
  });

  it.each([
    ['no state', 'http://127.0.0.1:5/callback?agent_endpoint=https://a.example&agent_token=a.b.c'],
    ['a changed state', 'http://127.0.0.1:5/callback?state=state-abcdefghijkX&agent_endpoint=https://a.example&agent_token=a.b.c'],
    ['not an address', 'state=state-abcdefghijkl'],
  ])('refuses a callback with %s', async (_, link) => {
    rig.fake.on('hexarn_local_set_agent_login', () => 2);
    expectAgentLogin('state-abcdefghijkl');
    expect(await completeAgentLogin(link)).toEqual({ kind: 'foreign' });
    expect(rig.fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(0);
  });

  it('counts a callback of its own that gives the agent nothing', async () => {
    expectAgentLogin('state-abcdefghijkl');
    expect(await completeAgentLogin('http://127.0.0.1:5/callback?state=state-abcdefghijkl&code=x')).toEqual({ kind: 'signed-in' });
    expect(rig.fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(0);
  });

  it('says why an agent sign-in was refused', async () => {
    rig.fake.fail('hexarn_local_set_agent_login', 'agent token must be a JWT');
    expectAgentLogin('state-abcdefghijkl');
    expect(await completeAgentLogin('http://127.0.0.1:5/callback?state=state-abcdefghijkl&agent_endpoint=https://a.example&agent_token=x')).toEqual({
      kind: 'agent',
      failure: 'agent token must be a JWT',
    });
  });

  it('keeps the desktop connectors current once at start', async () => {
    const stop = startAgentLoop();
    await until(() => expect(rig.fake.callsOf('hexarn_local_sync_connectors').map((c) => c.args)).toEqual([{}]));
    stop();
  });
});

describe('the tool in a window other than the bar', () => {
  it('reads its state again when the native side restarted it', async () => {
    let status: 'stopped' | 'running' = 'stopped';
    const fake = installFakeBridge().on('hexarn_local_status', () => ({ status, port: status === 'running' ? 4100 : 0, error: null }));
    const stop = followTool();
    await readStatus();
    expect(tool.value.status).toBe('stopped');
    status = 'running';
    fake.emit('hexarn-restarted', { reason: 'exited' });
    await vi.waitFor(() => expect(tool.value.status).toBe('running'));
    stop();
    expect(fake.listening('hexarn-restarted')).toBe(false);
    useBridge(null);
  });
});
