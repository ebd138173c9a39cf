import { afterEach, describe, expect, it } from 'vitest';
import { useBridge, type AgentStatus, type MicrophonePermission } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { agentNeed, checkNeeds, fix, microphoneNeed, needs, speechNeed } from './firstRun';
import { formatSize, interpolate, language, showBundledTexts } from '../state/i18n';

afterEach(() => {
  useBridge(null);
  language.value = 'en';
});

const whisper = (present: boolean) => ({
  model_name: 'ggml-base.en.bin', model_path: '/m', model_present: present, model_size_bytes: 147_951_465, model_loaded: false,
});

describe('the first-run needs', () => {
  it.each<[MicrophonePermission, string, string | undefined]>([
    ['authorized', 'ready', undefined],
    ['not_determined', 'missing', 'request-microphone'],
    ['denied', 'missing', 'open-sound-settings'],
    ['restricted', 'missing', 'open-sound-settings'],
    ['unsupported', 'missing', 'open-sound-settings'],
  ])('microphone %s: %s, fixed by %s', (permission, state, action) => {
    const need = microphoneNeed(permission);
    expect([need.state, need.fix]).toEqual([state, action]);
  });

  it('speech model: ready with its size, or missing with a download', () => {
    expect(speechNeed(whisper(true))).toMatchObject({ state: 'ready', values: { size: '148 MB' } });
    // As the settings write it, not rounded to a whole megabyte.
    expect(speechNeed({ ...whisper(true), model_size_bytes: 600_000 }).values).toMatchObject({ size: formatSize(600_000) });
    expect(formatSize(600_000)).toBe('0.6 MB');
    // Written as the language writes numbers when it is shown.
    const need = speechNeed({ ...whisper(true), model_size_bytes: 600_000 });
    language.value = 'de';
    expect(need.values?.size).toMatch(/^0,6\sMB$/);
    expect(speechNeed(whisper(false))).toMatchObject({ state: 'missing', fix: 'download-model' });
  });

  it.each([
    ['ggml-base.en.bin', 'Base speech model (English)'],
    ['ggml-large-v3-turbo-q5_0.bin', 'Large v3 turbo speech model (many languages)'],
    ['ggml-small.bin', 'Small speech model (many languages)'],
    ['my-own-model.bin', 'my-own-model.bin'],
  ])('names the speech model %s as a person knows it, not by its file', (file, label) => {
    showBundledTexts();
    for (const present of [true, false]) {
      const need = speechNeed({ ...whisper(present), model_name: file });
      expect(need.values?.model).toBe(label);
    }
    const ready = speechNeed({ ...whisper(true), model_name: file });
    expect(interpolate('{{model}} is installed ({{size}})', ready.values!)).toBe(`${label} is installed (148 MB)`);
  });

  it.each<[AgentStatus['status'], string, string | undefined]>([
    ['running', 'ready', undefined],
    ['downloading', 'working', undefined],
    ['starting', 'working', undefined],
    ['stopped', 'missing', 'start-agent'],
    ['error', 'failed', 'start-agent'],
  ])('agent %s: %s', (status, state, action) => {
    const need = agentNeed({ status, port: 0, error: status === 'error' ? 'exited with 1' : null });
    expect([need.state, need.fix]).toEqual([state, action]);
  });

  it.each([
    'Download failed: no download address is set for the agent tool',
    'Download failed: Could not resolve host: dl.example',
  ])('says a missing agent tool in plain words, the download\'s text behind Details: %s', (text) => {
    const need = agentNeed({ status: 'error', port: 0, error: text });
    expect(need).toMatchObject({ state: 'failed', detail: 'agent:tool.missingTitle', fix: 'start-agent', technical: text, hint: { key: 'agent:tool.putItInData' } });
    expect(need.error).toBeUndefined();
    // Knowing where the program belongs, the row names that folder and opens
    // it instead of a start that fails the same way.
    const placed = agentNeed({ status: 'error', port: 0, error: text, program: '/home/a/.local/share/talvex/bin/hexarn' });
    expect(placed).toMatchObject({
      fix: 'open-agent-folder',
      folder: '/home/a/.local/share/talvex/bin',
      hint: { key: 'agent:tool.putItIn', values: { folder: '/home/a/.local/share/talvex/bin' } },
    });
  });

  it('opens the agent tool\'s folder, and says why when it cannot', async () => {
    const opened: unknown[] = [];
    const fake = installFakeBridge()
      .on('hexarn_local_status', () => ({ status: 'error', port: 0, error: 'Download failed: no download address is set', program: '/d/bin/hexarn' }))
      .on('plugin:opener|open_path', (args) => {
        opened.push(args);
        return null;
      });
    await checkNeeds();
    await fix('open-agent-folder');
    expect(opened).toEqual([{ path: '/d/bin' }]);
    expect(needs.value.agent.error).toBeUndefined();
    fake.fail('plugin:opener|open_path', 'no file manager');
    await fix('open-agent-folder');
    expect(needs.value.agent).toMatchObject({ fix: 'open-agent-folder', error: expect.stringContaining('no file manager') });
  });

  it('keeps the agent error text to show it', () => {
    expect(agentNeed({ status: 'error', port: 0, error: 'checksum mismatch' }).error).toBe('checksum mismatch');
  });

  it('checks all three, and a failed check shows its text with a way to fix it', async () => {
    installFakeBridge()
      .on('check_microphone_permission', () => 'authorized')
      .fail('get_local_whisper_status', 'permission denied: /data/whisper-models')
      .on('hexarn_local_status', () => ({ status: 'stopped', port: 0, error: null }));
    await checkNeeds();
    expect(needs.value.microphone.state).toBe('ready');
    expect(needs.value.speech).toMatchObject({ state: 'failed', error: 'permission denied: /data/whisper-models', fix: 'download-model' });
    expect(needs.value.agent.state).toBe('missing');
  });

  it('downloads the model and shows the failure when the download fails', async () => {
    const fake = installFakeBridge().fail('download_local_whisper_model', 'download stalled');
    await fix('download-model');
    expect(needs.value.speech).toMatchObject({ state: 'failed', error: 'download stalled' });
    fake.on('download_local_whisper_model', () => ({ model_name: 'ggml-base.en.bin', model_path: '/m', bytes: 2e6, already_present: false }));
    await fix('download-model');
    expect(needs.value.speech.state).toBe('ready');
  });

  it('starts the agent and shows where it got to', async () => {
    installFakeBridge().on('hexarn_local_start', () => ({ status: 'starting', port: 0, error: null }));
    await fix('start-agent');
    expect(needs.value.agent.state).toBe('working');
  });
});
