// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeError, invoke, listen, stream, useBridge } from './bridge';
import { installFakeBridge } from './fake';

afterEach(() => useBridge(null));

describe('invoke', () => {
  it('answers with the native answer and sends the arguments as given', async () => {
    const fake = installFakeBridge().on('inspect_dropped_path', ({ path }) => ({
      path, name: 'a.txt', is_dir: false, entry_count: 0, entries: [],
    }));
    await expect(invoke('inspect_dropped_path', { path: '/tmp/a.txt' })).resolves.toMatchObject({ name: 'a.txt' });
    expect(fake.calls).toEqual([{ cmd: 'inspect_dropped_path', args: { path: '/tmp/a.txt' } }]);
  });

  it('sends an empty object for a command without arguments', async () => {
    const fake = installFakeBridge().on('show_main_bar', () => null);
    await invoke('show_main_bar');
    expect(fake.calls[0]!.args).toEqual({});
  });

  it.each([
    ['a plain error text', 'Bar window not found'],
    ['an unknown command', 'Command open_dashboard not found'],
  ])('rejects with the error text unchanged: %s', async (_what, text) => {
    const fake = installFakeBridge();
    if (!text.startsWith('Command')) fake.fail('open_dashboard', text);
    const error = await invoke('open_dashboard').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BridgeError);
    expect((error as BridgeError).message).toBe(text);
    expect((error as BridgeError).command).toBe('open_dashboard');
  });

  it('says there is no native bridge outside the program', async () => {
    await expect(invoke('get_notch_layout')).rejects.toThrow('no native bridge');
  });
});

describe('listen', () => {
  it('hands the payload to the handler until it is stopped', () => {
    const fake = installFakeBridge();
    const seen: boolean[] = [];
    const stop = listen('bar:privacy-mode', (on) => seen.push(on));
    fake.emit('bar:privacy-mode', true);
    stop();
    fake.emit('bar:privacy-mode', false);
    expect(seen).toEqual([true]);
    expect(fake.listening('bar:privacy-mode')).toBe(false);
  });

  it.each([
    ['bar:privacy-mode', 'true'],
    ['bar:switch-slot', { slot: 'seven' }],
    ['bar:notch-layout', null],
    ['bar:active-app', { name: 'Files' }],
    ['dictation://hold', { down: true }],
    ['deep-link-auth', { url: 'x' }],
  ] as const)('drops %s with an unexpected payload and warns', (event, payload) => {
    const fake = installFakeBridge();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const handler = vi.fn();
    listen(event, handler);
    fake.emit(event, payload);
    expect(handler).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('hears nothing without a bridge, and stopping is harmless', () => {
    const stop = listen('bar:show', () => {});
    expect(stop).not.toThrow();
  });
});

describe('stream', () => {
  it('passes its own channel and delivers messages until closed', async () => {
    const fake = installFakeBridge().on('hexarn_jobs_watch', () => []);
    const heard: string[] = [];
    const watch = stream('hexarn_jobs_watch', {}, (m) => heard.push(m.event));
    await expect(watch.done).resolves.toEqual([]);
    expect(String(fake.calls[0]!.args.onEvent)).toMatch(/^__CHANNEL__:\d+$/);
    fake.send('hexarn_jobs_watch', { event: 'job_started', data: '{}', runId: 'j-1', job: null });
    watch.close();
    fake.send('hexarn_jobs_watch', { event: 'job_finished', data: '{}', runId: 'j-1', job: null });
    expect(heard).toEqual(['job_started']);
  });

  it('rejects with the error text of the command', async () => {
    installFakeBridge().fail('hexarn_local_chat_stream', 'Local AI agent is not running');
    const turn = stream('hexarn_local_chat_stream', { sessionId: 's', message: 'hi' }, () => {});
    await expect(turn.done).rejects.toThrow('Local AI agent is not running');
  });
});
