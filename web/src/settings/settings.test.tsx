import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { useBridge, type VadSettingsPayload, type WhisperStatus } from '../bridge';
import { DEFAULT_PREFERENCES, preferences, updatePreferences } from '../state/preferences';
import { VOICE_KEY } from '../voice/speak';
import { KeysGroup } from './KeysGroup';
import { AgentGroup } from './AgentGroup';
import { tool } from '../agent/tool';
import { AGENT_KEY, resetKeys, save, secretFor } from './keys';
import { apiKeyTask, applyStoredApiKey, saveApiKey } from './agent';
import { downloadModel, model, modelDownload, modelTask, resetVoiceSettings, saveVad, speakTest, testTask, vadTask } from './voice';
import { connect, connection, resetConnect } from '../connect/connect';
import { ConnectConnector } from '../dashboard/ConnectConnector';
import { ROUTES, resolve } from '../state/router';
import { SettingsPage } from './SettingsPage';
import { showBundledTexts } from '../state/i18n';
import { recordedAnswer } from '../bridge/recorded';
import { until } from '../agent/testing';

const SECRET = 'sk-very-secret-value';

const button = (root: HTMLElement, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;

describe('keys', () => {
  let fake: FakeBridge;
  let stored: Map<string, string>;
  let root: HTMLDivElement;
  beforeEach(() => {
    resetKeys();
    stored = new Map([[VOICE_KEY, SECRET]]);
    fake = installFakeBridge()
      .on('secure_storage_keys_with_prefix', () => [])
      .on('secure_storage_exists', ({ key }) => stored.has(key))
      .on('secure_storage_get', ({ key }) => stored.get(key) ?? null)
      .on('secure_storage_save', ({ key, value }) => {
        stored.set(key, value);
        return null;
      })
      .on('secure_storage_remove', ({ key }) => {
        stored.delete(key);
        return null;
      });
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    resetKeys();
    useBridge(null);
  });

  it('shows that a secret is stored but never its value until the person reveals it', async () => {
    await act(() => render(<KeysGroup />, root));
    await until(() => expect(root.textContent).toContain('settings:keys.stored'));
    expect(root.innerHTML).not.toContain(SECRET);
    expect(fake.callsOf('secure_storage_get')).toHaveLength(0);

    await act(() => button(root, 'settings:keys.reveal')!.click());
    await until(() => expect(root.textContent).toContain(SECRET));
    expect(fake.callsOf('secure_storage_get')).toEqual([{ cmd: 'secure_storage_get', args: { key: VOICE_KEY } }]);

    await act(() => button(root, 'settings:keys.hide')!.click());
    await until(() => expect(root.innerHTML).not.toContain(SECRET));
  });

  it('removes a secret only after the yes', async () => {
    await act(() => render(<KeysGroup />, root));
    await until(() => expect(button(root, 'settings:keys.remove')).not.toBeNull());
    await act(() => button(root, 'settings:keys.remove')!.click());
    expect(fake.callsOf('secure_storage_remove')).toHaveLength(0);
    const confirm = root.querySelector('.confirm')!;
    await act(() => [...confirm.querySelectorAll('button')].find((b) => b.textContent === 'settings:keys.remove')!.click());
    await until(() => expect(secretFor(VOICE_KEY).view.value.stored).toBe(false));
    expect(stored.has(VOICE_KEY)).toBe(false);
  });

  it.each([
    ['empty', '   ', 'settings:keys.emptyValue'],
    ['with blanks at its end', 'abc ', 'settings:keys.blanks'],
    ['across lines', 'abc\ndef', 'settings:keys.blanks'],
  ])('refuses a value %s before storing it', async (_, value, why) => {
    expect(await save(VOICE_KEY, value)).toBe(false);
    expect(secretFor(VOICE_KEY).task.value.error).toBe(why);
    expect(fake.callsOf('secure_storage_save')).toHaveLength(0);
  });

  it('shows the storage\'s own refusal', async () => {
    fake.fail('secure_storage_save', 'Failed to save to secure storage: Platform secure storage failure: locked');
    expect(await save(VOICE_KEY, 'new-value')).toBe(false);
    expect(secretFor(VOICE_KEY).task.value.error).toBe('Failed to save to secure storage: Platform secure storage failure: locked');
  });

  it('keeps the agent key in secure storage and hands it to the agent at the next start', async () => {
    fake.on('hexarn_local_set_api_key', () => null);
    expect(await saveApiKey('with blank')).toBe(false);
    expect(apiKeyTask.value.error).toBe('settings:agent.badKey');
    expect(await saveApiKey(' router-key-1234 ')).toBe(true);
    expect(stored.get(AGENT_KEY)).toBe('router-key-1234');
    expect(fake.callsOf('hexarn_local_set_api_key').map((c) => c.args)).toEqual([{ key: 'router-key-1234' }]);
    expect(await applyStoredApiKey()).toBe(true);
    expect(fake.callsOf('hexarn_local_set_api_key')).toHaveLength(2);
  });
});

describe('voice settings', () => {
  let fake: FakeBridge;
  const status = (present: boolean): WhisperStatus =>
    recordedAnswer('get_local_whisper_status', { model_present: present, model_size_bytes: present ? 147_951_465 : 0 });
  beforeEach(() => {
    resetVoiceSettings();
    updatePreferences(() => DEFAULT_PREFERENCES);
    fake = installFakeBridge();
  });
  afterEach(() => {
    resetVoiceSettings();
    useBridge(null);
  });

  it('shows the model download\'s bytes as they come, and the model once it is there', async () => {
    let present = false;
    let finish!: () => void;
    fake.on('get_local_whisper_status', () => status(present)).on(
      'download_local_whisper_model',
      () =>
        new Promise((resolve) => {
          finish = () => {
            present = true;
            resolve({ model_name: 'ggml-base.en.bin', model_path: '/m', bytes: 147_951_465, already_present: false });
          };
        }),
    );
    const done = downloadModel();
    expect(modelDownload.value).toEqual({ bytes: 0, total: null });
    fake.emit('voice:model-download', { model: 'ggml-base.en.bin', bytes: 1_000_000, total: 147_951_465 });
    expect(modelDownload.value).toEqual({ bytes: 1_000_000, total: 147_951_465 });
    // Asked twice, downloaded once.
    void downloadModel();
    finish();
    await done;
    expect(fake.callsOf('download_local_whisper_model')).toHaveLength(1);
    expect(modelDownload.value).toBeNull();
    expect(model.value?.model_present).toBe(true);
    expect(fake.listening('voice:model-download')).toBe(false);
  });

  it('keeps a failed download\'s text in sight', async () => {
    fake.on('get_local_whisper_status', () => status(false)).fail('download_local_whisper_model', 'HTTP 404 Not Found');
    await downloadModel();
    expect(modelTask.value.error).toBe('HTTP 404 Not Found');
  });

  const vad: VadSettingsPayload = {
    enabled: true,
    hopSize: 1024,
    sensitivityRms: 0.012,
    peakThreshold: 0.035,
    silenceChunks: 15,
    minSpeechChunks: 3,
    preSpeechChunks: 3,
    noiseGateThreshold: 0.003,
    maxRecordingDurationSecs: 180,
  };

  it.each<[string, Partial<VadSettingsPayload>]>([
    ['a fractional count', { silenceChunks: 2.5 }],
    ['a count left empty', { hopSize: Number.NaN }],
    ['a loudness above 1', { sensitivityRms: 3 }],
    ['a negative gate', { noiseGateThreshold: -0.1 }],
  ])('refuses voice detection with %s', async (_, change) => {
    expect(await saveVad({ ...vad, ...change })).toBe(false);
    expect(vadTask.value.error).toMatch(/settings:voice\.vad(Count|Fraction)/);
    expect(fake.callsOf('configure_vad')).toHaveLength(0);
  });

  it('saves voice detection for the bar to apply', async () => {
    fake.on('configure_vad', () => null);
    expect(await saveVad(vad)).toBe(true);
    expect(fake.callsOf('configure_vad')[0]?.args).toEqual({ config: vad });
    expect(preferences.value.vad).toEqual(vad);
  });

  it.each([
    ['no key stored: the system voice', null, { provider: 'system' }],
    ['a stored key: the outside voice service', SECRET, { provider: 'elevenlabs', apiKey: SECRET }],
  ] as const)('speaks the test phrase with the voice replies use (%s)', async (_, key, how) => {
    fake.on('secure_storage_get', () => key).on('voice_out_speak', () => null);
    await speakTest('  Hello  ');
    expect(testTask.value.error).toBeNull();
    expect(fake.callsOf('voice_out_speak').map((c) => c.args)).toEqual([{ job: { id: expect.any(Number), text: 'Hello', ...how } }]);
  });

  // The address gives the keys to one control of the shown group, so Space
  // presses it; an id outside the group takes nothing.
  it.each([
    ['the dictation switch', 'dictation-switch', 'dictation-switch'],
    ['a tab, outside the group', 'tab-keys', null],
    ['no such control', 'nothing-here', null],
  ])('focuses %s from the address', async (_, focus, focused) => {
    fake.on('dictation_configure', () => null);
    const root = document.createElement('div');
    document.body.append(root);
    const url = new URL(`http://talvex/settings?group=voice&focus=${focus}`);
    await act(() => render(<SettingsPage location={{ match: resolve(ROUTES, url.pathname), pathname: url.pathname, query: url.searchParams }} />, root));
    try {
      if (!focused) {
        expect(document.activeElement).toBe(document.body);
        return;
      }
      expect(document.activeElement?.id).toBe(focused);
      expect(document.activeElement?.getAttribute('role')).toBe('switch');
      await act(() => (document.activeElement as HTMLElement).click());
      await until(() => expect(fake.callsOf('dictation_configure').map((c) => c.args.enabled)).toEqual([true]));
    } finally {
      render(null, root);
      root.remove();
    }
  });

  it('shows why the test phrase was not spoken', async () => {
    fake.on('secure_storage_get', () => null).fail('voice_out_speak', 'voice worker is not running');
    await speakTest('Hello');
    expect(testTask.value.error).toBe('voice worker is not running');
  });
});

describe('the agent group', () => {
  afterEach(() => useBridge(null));

  it('says a missing agent tool in plain words, with the download\'s text behind Details', async () => {
    const error = 'Download failed: no download address is set for the agent tool';
    installFakeBridge()
      .on('hexarn_local_status', () => ({ status: 'error', port: 0, error, program: '/data/bin/hexarn' }))
      .on('hexarn_jobs_list', () => [])
      .on('secure_storage_exists', () => false);
    const root = document.createElement('div');
    await act(async () => render(<AgentGroup />, root));
    await until(() => expect(tool.value.status).toBe('error'));
    await act(async () => {});
    expect(root.querySelector('[role=alert]')!.textContent).toBe('agent:tool.missingTitle');
    const details = root.querySelector<HTMLDetailsElement>('details')!;
    expect(details.open).toBe(false);
    expect(details.textContent).toContain(error);
    expect([...root.querySelectorAll('p:not(details p)')].map((p) => p.textContent).join(' ')).not.toContain(error);
    render(null, root);
  });
});

describe("the agent's key", () => {
  beforeEach(() => resetKeys());
  afterEach(() => {
    resetKeys();
    useBridge(null);
  });

  // The card once said a bare "not stored", and said it before the storage answered.
  it.each([
    [true, 'settings:agent.keyStored'],
    [false, 'settings:agent.keyNotStored'],
  ])('says in a sentence whether one is stored (%s), and nothing before the storage answers', async (stored, line) => {
    let answer: (value: boolean) => void = () => {};
    installFakeBridge()
      .on('hexarn_local_status', () => ({ status: 'stopped', port: 0, error: null }))
      .on('hexarn_jobs_list', () => [])
      .on('secure_storage_exists', () => new Promise<boolean>((resolve) => (answer = resolve)));
    const root = document.createElement('div');
    await act(async () => render(<AgentGroup />, root));
    const said = () => root.querySelector('section[aria-labelledby="agent-key"] > p')!.textContent;
    expect(said()).toBe('…');
    await act(async () => answer(stored));
    await until(() => expect(said()).toBe(line));
    render(null, root);
  });
});

describe('the connect window', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    resetConnect();
    fake = installFakeBridge();
  });
  afterEach(() => {
    resetConnect();
    useBridge(null);
  });

  it.each([
    ['connects', { success: true, data: { message: 'Linked to ana@example.org' }, error: null }, 'connected', 'Linked to ana@example.org'],
    ['says the connector\'s refusal', { success: false, data: null, error: 'token expired' }, 'failed', 'token expired'],
  ] as const)('%s', async (_, answer, state, detail) => {
    fake.on('hexarn_connector_exec', () => ({ ...answer, height: 0, is_minimized: false, is_maximized: false }));
    await connect({ templateKey: 'gmail', credentialChain: 'c-1', projectId: null });
    expect(fake.callsOf('hexarn_connector_exec')[0]?.args).toEqual({ connector: 'gmail', action: 'connect', params: { credentialChain: 'c-1' }, auth: null });
    expect(connection.value).toEqual({ state, detail });
  });

  it.each([
    ['/connect-connector/gmail', 'Connect Gmail'],
    ['/connect-connector/google-drive', 'Connect Google Drive'],
    ['/connect-connector/acme%2Fteam_chat', 'Connect Team Chat'],
    ['/connect-connector/slack?name=Slack%20(work)', 'Connect Slack (work)'],
  ])('names the connector of %s as a person knows it', (address, heading) => {
    showBundledTexts();
    const url = new URL(address, 'talvex://localhost');
    const root = document.createElement('div');
    act(() => render(<ConnectConnector location={{ match: resolve(ROUTES, url.pathname), pathname: url.pathname, query: url.searchParams }} />, root));
    expect(root.querySelector('h1')!.textContent).toBe(heading);
    render(null, root);
  });

  it('shows a failed run\'s text, and sends nothing for a name that is no connector', async () => {
    fake.fail('hexarn_connector_exec', 'Node.js runner not found');
    await connect({ templateKey: 'gmail', credentialChain: null, projectId: null });
    expect(connection.value).toEqual({ state: 'failed', detail: 'Node.js runner not found' });
    await connect({ templateKey: '../x y', credentialChain: null, projectId: null });
    expect(connection.value.state).toBe('failed');
    expect(fake.callsOf('hexarn_connector_exec')).toHaveLength(1);
  });
});
