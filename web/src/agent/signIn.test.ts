import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { resetAssistant } from '../state/assistant';
import { resetTool } from './tool';
import { signIn } from '../bar/intents';
import { DEFAULT_LAYOUT, form, signedIn } from '../bar/store';
import { startBar } from '../bar/wire';
import { until } from './testing';
import { showBundledTexts } from '../state/i18n';
import { clearNotice, notice, showError } from '../state/notice';

const frames = { later: () => () => {} };
const CALLBACK = 'http://127.0.0.1:49152/callback';

describe('signing in from the bar', () => {
  let fake: FakeBridge;
  let stop: () => void;
  beforeAll(showBundledTexts);
  beforeEach(() => {
    resetAssistant();
    resetTool();
    signedIn.value = false;
    clearNotice();
    form.value = 'collapsed';
    fake = installFakeBridge()
      .on('get_notch_layout', () => DEFAULT_LAYOUT)
      .on('get_privacy_mode', () => false)
      .on('island_mode', () => ({ island: false, supported: false }))
      .on('get_device_identity', () => ({ deviceId: 'dev-1', deviceName: 'Desk', os: 'linux', appVersion: '1', appName: 'Talvex' }))
      .on('start_auth_loopback', () => CALLBACK)
      .on('plugin:opener|open_url', () => null)
      .on('hexarn_local_set_agent_login', () => 1)
      .on('set_bar_popover_expanded', () => null)
      .on('plugin:window|set_size', () => null)
      .on('set_bar_first_run_modal', () => null);
    localStorage.setItem('talvex.firstRunDone', '1');
    window.__ENV__ = { APP_URL: 'https://app.example' };
    stop = startBar({ scheduler: frames, voice: false, agent: false });
  });
  afterEach(() => {
    stop();
    delete window.__ENV__;
    useBridge(null);
  });

  const started = async () => {
    await signIn();
    const state = String(fake.callsOf('start_auth_loopback')[0]!.args.state);
    const opened = new URL(String(fake.callsOf('plugin:opener|open_url')[0]!.args.url));
    return { state, opened };
  };

  it('gives the agent the endpoint and token of the sign-in it started', async () => {
    const { state, opened } = await started();
    expect(opened.origin + opened.pathname).toBe('https://app.example/login');
    expect(opened.searchParams.get('state')).toBe(state);
    expect(opened.searchParams.get('redirect_uri')).toBe(CALLBACK);
    fake.emit('deep-link-auth', `${CALLBACK}?state=${state}&agent_endpoint=https%3A%2F%2Fagent.example&agent_token=h.p.s`);
    await until(() => expect(signedIn.value).toBe(true));
    expect(fake.callsOf('hexarn_local_set_agent_login').map((c) => c.args)).toEqual([{ endpoint: 'https://agent.example', token: 'h.p.s' }]);
    expect(notice.value?.text).not.toContain('h.p.s');
  });

  it('refuses a link whose state it did not send, and a second use of its own', async () => {
    const { state } = await started();
    const other = state.replace(/.$/, (c) => (c === '0' ? '1' : '0'));
    fake.emit('deep-link-auth', `${CALLBACK}?state=${other}&agent_endpoint=https%3A%2F%2Fevil.example&agent_token=e.v.l`);
    fake.emit('deep-link-auth', `derozovizaz://auth?agent_endpoint=https%3A%2F%2Fevil.example&agent_token=e.v.l`);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(0);
    expect(signedIn.value).toBe(false);
    const ours = `${CALLBACK}?state=${state}&agent_endpoint=https%3A%2F%2Fagent.example&agent_token=h.p.s`;
    fake.emit('deep-link-auth', ours);
    await until(() => expect(signedIn.value).toBe(true));
    fake.emit('deep-link-auth', ours.replace('agent.example', 'evil.example'));
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(1);
  });

  it('says what the agent answered when it refuses the sign-in', async () => {
    fake.fail('hexarn_local_set_agent_login', 'agent endpoint must be https');
    const { state } = await started();
    fake.emit('deep-link-auth', `${CALLBACK}?state=${state}&agent_endpoint=http%3A%2F%2Fagent.example&agent_token=h.p.s`);
    await until(() => expect(notice.value?.kind).toBe('error'));
    expect(notice.value?.text).toMatch(/did not take the sign-in: agent endpoint must be https/);
    expect(signedIn.value).toBe(false);
  });

  it('forgets a sign-in that could not start', async () => {
    fake.fail('plugin:opener|open_url', 'no browser');
    const { state } = await started();
    expect(notice.value).toEqual({ text: 'no browser', kind: 'error' });
    fake.emit('deep-link-auth', `${CALLBACK}?state=${state}&agent_endpoint=https%3A%2F%2Fagent.example&agent_token=h.p.s`);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.callsOf('hexarn_local_set_agent_login')).toHaveLength(0);
  });

  it('without a sign-in address opens nothing, says so and shows the agent\'s own sign-in', async () => {
    delete window.__ENV__;
    await signIn();
    expect(fake.callsOf('start_auth_loopback')).toHaveLength(0);
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(0);
    expect(notice.value?.kind).toBe('info');
    expect(notice.value?.text).toMatch(/no sign-in page address/);
    expect(notice.value?.text).toMatch(/under the agent/);
    expect(form.value).toBe('expanded');
  });
});
