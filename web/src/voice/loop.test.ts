import { readFileSync } from 'node:fs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { signal } from '@preact/signals';
import { setLanguage, startTranslations } from '../state/i18n';
import { useBridge, type VoiceProgramStatus, type VoiceSegmentPoll } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { recordedAnswer } from '../bridge/recorded';
import { addTurn, assistant, conversation, resetAssistant } from '../state/assistant';
import { dispatchIslandAction } from '../state/actions';
import { DEFAULT_PREFERENCES, preferences } from '../state/preferences';
import { useAgentPort, type TurnOutcome } from './agent';
import { LONG_SPEECH_MS, LOST_LIMIT_MS, MIN_PIECE_SAMPLES, PACE_IDLE_MS, PIECE_PAUSE_MS, resetListening } from './listen';
import { resetHearing } from './hear';
import { resetHolds } from './hold';
import { resetSpeaker } from './speak';
import { problem, resetVoice, shownProblem, voice } from './state';
import { privacyChanged, resetPrivacy } from '../state/privacy';
import { needs } from '../bar/firstRun';
import { startVoiceLoop } from './loop';
import { program, programAction, programWords } from './program';
import { toggleRecording } from './record';
import { clearNotice, notice, showError } from '../state/notice';

function poll(change: Partial<VoiceSegmentPoll['status']> = {}, samples?: number[]): VoiceSegmentPoll {
  return {
    status: {
      enabled: true,
      speech_active: false,
      utterance_ms: 0,
      silence_ms: 0,
      pending_segments: 0,
      capture_running: true,
      capture_alive: true,
      capture_error: null,
      capture_restarts: 0,
      capture_device: 'Microphone',
      input_fallback: null,
      ...change,
    },
    segment: samples ? { samples, sample_rate: 16000, channels: 1, duration_ms: samples.length / 16 } : null,
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (why: unknown) => void;
  const promise = new Promise<T>((r, no) => ((resolve = r), (reject = no)));
  return { promise, resolve, reject };
}

// The English texts, as the page loads them.
beforeAll(async () => {
  vi.stubGlobal('fetch', (url: string) => Promise.resolve({ ok: true, text: () => Promise.resolve(readFileSync(`public${url}`, 'utf8')) }));
  await startTranslations();
  await setLanguage('en', false);
  vi.unstubAllGlobals();
});

describe('the voice loop with a fake native side', () => {
  let fake: FakeBridge;
  const turnRuns = signal(false);
  let polls: VoiceSegmentPoll[];
  let stop: () => void;
  let sent: string[];
  let unport: () => void;

  // Everything the loop calls answers as a healthy machine would.
  beforeEach(() => {
    vi.useFakeTimers();
    resetAssistant();
    resetPrivacy();
    resetVoice();
    resetListening();
    resetHearing();
    resetHolds();
    resetSpeaker();
    clearNotice();
    program.value = { status: 'stopped', error: null, busy: null, events: [], downloaded: null };
    preferences.value = { ...DEFAULT_PREFERENCES, speech: { ...DEFAULT_PREFERENCES.speech } };
    polls = [];
    sent = [];
    unport = useAgentPort({
      send: (text) => {
        sent.push(text);
        return Promise.resolve<TurnOutcome>({ end: 'done', reply: `answer to ${text}` });
      },
      busy: () => turnRuns.value,
    });
    turnRuns.value = false;
    fake = installFakeBridge()
      .on('check_microphone_permission', () => 'authorized')
      .on('request_microphone_permission', () => 'authorized')
      .recorded('get_local_whisper_status', { model_present: true, model_size_bytes: 9 })
      .on('list_audio_input_devices', () => [{ name: 'Microphone', is_default: true, device_type: 'Input' }])
      .on('start_voice_segment_capture', () => null)
      .on('stop_voice_segment_capture', () => null)
      .on('voice_out_configure_barge_in', () => null)
      .on('preload_local_whisper', () => ({ model_name: 'ggml-base.en.bin', model_path: '/m', model_present: true, model_size_bytes: 9, model_loaded: true }))
      .on('poll_voice_segment', () => polls.shift() ?? poll())
      .recorded('get_vad_config')
      .on('split_voice_utterance', () => true)
      .on('transcribe_audio_local', ({ args }) => `heard ${args.samples.length}`)
      .on('set_quiet_mode', () => null)
      .on('dictation_configure', () => null)
      .on('hold_to_talk_set_enabled', () => null)
      .on('voice_out_set_volume', () => null)
      .on('voice_out_status', () => ({ echoCancellation: true, systemVoice: true, speaking: false, paused: false }))
      .on('talvex_voice_status', () => ({ status: 'stopped', error: null }))
      .on('get_voice_hygiene_state', () => ({
        output: { supported: true, muted: false, volume: 1, silent: false },
        quiet: { manual: false, auto: true, active: false, reasons: [] },
        detection: { micInCall: false, screenSharing: false, micApps: [], micSupported: true },
        holdSpeech: false,
        inputFallback: null,
      }))
      .on('secure_storage_get', () => null)
      .on('voice_out_speak', () => null)
      .on('voice_out_drop_pending', () => null)
      .on('voice_out_stop', () => null)
      .on('voice_out_resume', () => true)
      .on('set_speech_escape_armed', () => null)
      .on('voice_memory_store_exchange', () => 'voiceex-1')
      .on('open_microphone_settings', () => null)
      .on('download_local_whisper_model', () => ({ model_name: 'ggml-base.en.bin', model_path: '/m', bytes: 9, already_present: false }));
    stop = startVoiceLoop();
  });
  afterEach(() => {
    stop();
    unport();
    useBridge(null);
    vi.useRealTimers();
  });

  const listenOn = async () => {
    dispatchIslandAction({ type: 'voice' });
    await vi.advanceTimersByTimeAsync(0);
  };

  it('polls nothing while not listening, and steadily while it listens', async () => {
    await vi.advanceTimersByTimeAsync(10 * PACE_IDLE_MS);
    expect(fake.callsOf('poll_voice_segment')).toHaveLength(0);
    await listenOn();
    expect(assistant.value).toMatchObject({ voiceOn: true, status: 'listening' });
    await vi.advanceTimersByTimeAsync(10 * PACE_IDLE_MS);
    expect(fake.callsOf('poll_voice_segment').length).toBeGreaterThanOrEqual(9);
    fake.emit('bar:toggle-mic', null);
    await vi.advanceTimersByTimeAsync(0);
    const count = fake.callsOf('poll_voice_segment').length;
    await vi.advanceTimersByTimeAsync(10 * PACE_IDLE_MS);
    expect(fake.callsOf('poll_voice_segment')).toHaveLength(count);
    expect(fake.callsOf('stop_voice_segment_capture')).toHaveLength(1);
    expect(assistant.value).toMatchObject({ voiceOn: false, status: 'idle' });
  });

  it('says a refused microphone with its fix and starts nothing', async () => {
    fake.on('check_microphone_permission', () => 'denied');
    await listenOn();
    expect(problem.value).toMatchObject({ kind: 'mic-denied', fix: 'sound-settings' });
    expect(assistant.value.cards.map((c) => c.id)).toContain('voice-problem');
    expect(assistant.value.voiceOn).toBe(false);
    expect(fake.callsOf('start_voice_segment_capture')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10 * PACE_IDLE_MS);
    expect(fake.callsOf('poll_voice_segment')).toHaveLength(0);
    // The card's button opens the settings.
    dispatchIslandAction({ type: 'card', cardId: 'voice-problem', action: 'sound-settings' });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('open_microphone_settings')).toHaveLength(1);
  });

  it('asks for the microphone when nobody decided yet', async () => {
    fake.on('check_microphone_permission', () => 'not_determined');
    await listenOn();
    expect(fake.callsOf('request_microphone_permission')).toHaveLength(1);
    expect(fake.callsOf('start_voice_segment_capture')).toHaveLength(1);
  });

  it('offers the missing model, downloads it with progress, then listens', async () => {
    fake.recorded('get_local_whisper_status', { model_present: false });
    await listenOn();
    expect(problem.value).toMatchObject({ kind: 'no-model', fix: 'download-model' });
    const answer = deferred<{ model_name: string; model_path: string; bytes: number; already_present: boolean }>();
    fake.on('download_local_whisper_model', () => answer.promise);
    fake.recorded('get_local_whisper_status', { model_present: true, model_size_bytes: 9 });
    dispatchIslandAction({ type: 'card', cardId: 'voice-problem', action: 'download-model' });
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('voice:model-download', { model: 'ggml-base.en.bin', bytes: 4, total: 9 });
    expect(voice.value.listen).toBe('off');
    const { download } = await import('./state');
    expect(download.value).toEqual({ bytes: 4, total: 9 });
    answer.resolve({ model_name: 'ggml-base.en.bin', model_path: '/m', bytes: 9, already_present: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(download.value).toBeNull();
    expect(voice.value.listen).toBe('on');
  });

  const missing = recordedAnswer('get_local_whisper_status', { model_present: false });
  const present = recordedAnswer('get_local_whisper_status', { model_present: true, model_size_bytes: 9 });
  const cardOf = (id: string) => assistant.value.cards.find((c) => c.id === id);

  it('replaces the download line with its failure, in the bar and the island, and a retry clears it', async () => {
    fake.on('get_local_whisper_status', () => missing);
    await listenOn();
    const answer = deferred<never>();
    fake.on('download_local_whisper_model', () => answer.promise);
    dispatchIslandAction({ type: 'card', cardId: 'voice-problem', action: 'download-model' });
    await vi.advanceTimersByTimeAsync(0);
    // While it downloads the progress is the line; no card says the model is missing.
    expect(shownProblem.value).toBeNull();
    expect(cardOf('voice-problem')).toBeUndefined();
    answer.reject('download request failed: Could not resolve host');
    await vi.advanceTimersByTimeAsync(0);
    const { download } = await import('./state');
    expect(download.value).toBeNull();
    expect(shownProblem.value).toMatchObject({ kind: 'download-failed', fix: 'download-model' });
    expect(shownProblem.value!.text).toContain('Could not resolve host');
    expect(cardOf('voice-problem')!.body).toContain('Could not resolve host');
    expect(needs.value.speech).toMatchObject({ state: 'failed', error: 'download request failed: Could not resolve host' });
    expect(needs.value.speech.detail).not.toBe('firstRun.speech.downloading');
    // The retry shows its progress, not the old failure.
    fake.on('download_local_whisper_model', () => new Promise(() => {}));
    dispatchIslandAction({ type: 'card', cardId: 'voice-problem', action: 'download-model' });
    await vi.advanceTimersByTimeAsync(0);
    expect(shownProblem.value).toBeNull();
    expect(needs.value.speech.state).toBe('working');
  });

  it('clears the missing model in the bar and the island once another window found it in place', async () => {
    fake.on('get_local_whisper_status', () => missing);
    await listenOn();
    expect(cardOf('voice-problem')).toBeDefined();
    // The settings' "Check again" in the dashboard found it.
    fake.on('get_local_whisper_status', () => present);
    dispatchEvent(new StorageEvent('storage', { key: 'talvex.speechModelFound', newValue: '1' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(shownProblem.value).toBeNull();
    expect(cardOf('voice-problem')).toBeUndefined();
    expect(assistant.value.status).toBe('idle');
  });

  it('shows privacy mode in the island while it listens, and the listening once privacy ends', async () => {
    await listenOn();
    privacyChanged(true);
    expect(assistant.value).toMatchObject({ status: 'listening', privacy: true });
    fake.emit('bar:toggle-mic', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(assistant.value).toMatchObject({ status: 'idle', privacy: true });
    privacyChanged(false);
    expect(assistant.value.privacy).toBeUndefined();
  });

  it('keeps what was said when the microphone goes mid-utterance, then stops cleanly', async () => {
    await listenOn();
    polls.push(poll({ speech_active: true }));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(voice.value.hearing).toBe(true);
    const gone = poll({ capture_alive: false, capture_error: 'Microphone: no audio' });
    polls.push(gone, poll({ capture_alive: false, capture_error: 'Microphone: no audio' }, [0.1, 0.2]));
    for (let i = 0; i < 200; i++) polls.push(gone);
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(fake.callsOf('split_voice_utterance')).toHaveLength(1);
    expect(voice.value.lost).toBe('Microphone: no audio');
    expect(assistant.value.label).toBe('The microphone stopped; trying again');
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(sent).toEqual(['heard 2']);
    await vi.advanceTimersByTimeAsync(LOST_LIMIT_MS + 2 * PACE_IDLE_MS);
    expect(problem.value).toMatchObject({ kind: 'mic-lost', fix: 'sound-settings' });
    expect(fake.callsOf('stop_voice_segment_capture')).toHaveLength(1);
    const count = fake.callsOf('poll_voice_segment').length;
    await vi.advanceTimersByTimeAsync(10 * PACE_IDLE_MS);
    expect(fake.callsOf('poll_voice_segment')).toHaveLength(count);
    expect(assistant.value.voiceOn).toBe(false);
  });

  it('transcribes utterances one at a time, in the order they were said', async () => {
    const first = deferred<string>();
    const asked: number[] = [];
    fake.on('transcribe_audio_local', ({ args }) => {
      asked.push(args.samples.length);
      return asked.length === 1 ? first.promise : `heard ${args.samples.length}`;
    });
    await listenOn();
    polls.push(poll({}, [0.1]), poll({}, [0.1, 0.1]), poll({}, [0.1, 0.1, 0.1]));
    await vi.advanceTimersByTimeAsync(3 * PACE_IDLE_MS);
    // Two more wait while the first is transcribed.
    expect(asked).toEqual([1]);
    expect(voice.value.transcribing).toBe(3);
    expect(assistant.value.status).toBe('thinking');
    first.resolve('heard 1');
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([1, 2, 3]);
    expect(sent).toEqual(['heard 1', 'heard 2', 'heard 3']);
    expect(conversation.value.filter((x) => x.role === 'user').map((x) => x.text)).toEqual(['heard 1', 'heard 2', 'heard 3']);
    // Each spoken exchange is kept.
    expect(fake.callsOf('voice_memory_store_exchange').map((c) => c.args.userText)).toEqual(['heard 1', 'heard 2', 'heard 3']);
    expect(fake.callsOf('voice_memory_store_exchange')[0]!.args).toMatchObject({ namespace: 'voice', aiSummary: 'answer to heard 1' });
  });

  it('transcribes long speech up to each pause while it goes on, and only the rest when it closes', async () => {
    // The running utterance as the native side holds it (16-bit samples).
    const running: number[] = [];
    const grow = (seconds: number, value: number) => {
      for (let i = 0; i < seconds * 16000; i++) running.push(value);
    };
    fake.on('peek_voice_utterance', ({ id, offset }) => {
      const from = id === 7 ? Math.min(offset, running.length) : 0;
      return { id: 7, samples: running.slice(from), sample_rate: 16000, next_offset: running.length, speech_active: true };
    });
    const asked: number[] = [];
    fake.on('transcribe_audio_local', ({ args }) => {
      asked.push(args.samples.length);
      return `part${asked.length}`;
    });
    await listenOn();
    const speaking = (ms: number, silence = 0) => poll({ speech_active: true, utterance_ms: ms, silence_ms: silence });
    // Short speech is not followed.
    grow(3, 3000);
    polls.push(speaking(3000));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(fake.callsOf('peek_voice_utterance')).toHaveLength(0);
    grow(10, 3000);
    polls.push(speaking(LONG_SPEECH_MS));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(fake.callsOf('peek_voice_utterance')).toHaveLength(1);
    expect(asked).toEqual([]);
    // A pause: what came before it goes for its text while the person goes on.
    grow(1, 600);
    polls.push(speaking(LONG_SPEECH_MS + 1000, 2 * PIECE_PAUSE_MS));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    const cut = 14 * 16000 - 16 * PIECE_PAUSE_MS;
    expect(asked).toEqual([cut]);
    expect(fake.callsOf('peek_voice_utterance').at(-1)!.args).toEqual({ id: 7, offset: 13 * 16000 });
    expect(voice.value).toMatchObject({ heard: 'part1', transcribing: 0, listen: 'on' });
    expect(assistant.value.status).toBe('listening');
    // A pause too soon after the last piece cuts nothing.
    grow(2, 3000);
    polls.push(speaking(LONG_SPEECH_MS + 3000, 2 * PIECE_PAUSE_MS));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(asked).toHaveLength(1);
    expect(MIN_PIECE_SAMPLES).toBeGreaterThan(2 * 16000);
    // It closes: only the rest is transcribed, and the turn is the whole.
    grow(1, 600);
    polls.push(poll({}, running.map((x) => x / 32767)));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(asked).toEqual([cut, running.length - cut]);
    expect(sent).toEqual(['part1 part2']);
    // The next utterance, short, goes whole.
    polls.push(poll({}, [0.1, 0.2]));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(asked.at(-1)).toBe(2);
    expect(sent.at(-1)).toBe('part3');
  });

  it('transcribes a long utterance whole when it is not the one followed', async () => {
    fake.on('peek_voice_utterance', () => ({ id: 2, samples: new Array<number>(MIN_PIECE_SAMPLES + 16000).fill(3000), sample_rate: 16000, next_offset: 0, speech_active: true }));
    await listenOn();
    polls.push(poll({ speech_active: true, utterance_ms: LONG_SPEECH_MS, silence_ms: PIECE_PAUSE_MS }));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(fake.callsOf('transcribe_audio_local')).toHaveLength(1);
    // Not the samples peeked (another utterance closed).
    polls.push(poll({}, new Array<number>(MIN_PIECE_SAMPLES + 16000).fill(-0.5)));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(fake.callsOf('transcribe_audio_local').at(-1)!.args).toMatchObject({ args: { samples: { length: MIN_PIECE_SAMPLES + 16000 } } });
    expect(sent).toEqual([`heard ${MIN_PIECE_SAMPLES + 16000}`]);
  });

  it('says an engine error and stops listening', async () => {
    fake.fail('transcribe_audio_local', 'whisper inference failed: failed to encode');
    await listenOn();
    polls.push(poll({}, [0.1]));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(problem.value?.kind).toBe('engine');
    expect(problem.value?.text).toContain('whisper inference failed: failed to encode');
    expect(fake.callsOf('stop_voice_segment_capture')).toHaveLength(1);
    expect(sent).toEqual([]);
  });

  describe('speaking replies', () => {
    beforeEach(() => {
      dispatchIslandAction({ type: 'setting', key: 'speakReplies', value: true });
    });
    const spoken = () => fake.callsOf('voice_out_speak').map((c) => (c.args.job as { text: string }).text);

    it('speaks each whole sentence as the reply grows, and the rest at its end', async () => {
      addTurn({ role: 'user', text: 'hi' });
      turnRuns.value = true;
      const line = addTurn({ role: 'assistant', text: 'The weather is fine today. And tom' });
      await vi.advanceTimersByTimeAsync(0);
      expect(spoken()).toEqual(['The weather is fine today.']);
      conversation.value = conversation.value.map((x) => (x.id === line.id ? { ...x, text: 'The weather is fine today. And tomorrow it rains' } : x));
      await vi.advanceTimersByTimeAsync(0);
      expect(spoken()).toEqual(['The weather is fine today.']);
      turnRuns.value = false;
      await vi.advanceTimersByTimeAsync(0);
      expect(spoken()).toEqual(['The weather is fine today.', 'And tomorrow it rains']);
      expect(fake.callsOf('voice_out_speak')[0]!.args.job).toMatchObject({ provider: 'system' });
    });

    it('drops what was not said when a new turn starts', async () => {
      addTurn({ role: 'user', text: 'first' });
      addTurn({ role: 'assistant', text: 'One sentence here. Another sentence there.' });
      await vi.advanceTimersByTimeAsync(0);
      fake.emit('voice-out', { kind: 'job-start', id: 1 });
      expect(assistant.value.status).toBe('speaking');
      addTurn({ role: 'user', text: 'second' });
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.callsOf('voice_out_drop_pending')).toHaveLength(1);
      fake.emit('voice-out', { kind: 'idle' });
      expect(assistant.value.status).toBe('idle');
    });

    it('stops when the person talks over it, and goes on when it was nothing', async () => {
      await listenOn();
      addTurn({ role: 'user', text: 'tell me' });
      addTurn({ role: 'assistant', text: 'A long answer begins. It goes on and on.' });
      await vi.advanceTimersByTimeAsync(0);
      fake.emit('voice-out', { kind: 'job-start', id: 1 });
      fake.emit('voice-out', { kind: 'barge-in', utteranceId: 3, speechMs: 400 });
      fake.on('transcribe_audio_local', () => '');
      polls.push(poll({}, [0.1]));
      await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
      expect(fake.callsOf('voice_out_resume')).toHaveLength(1);
      expect(fake.callsOf('voice_out_stop')).toHaveLength(0);
      fake.emit('voice-out', { kind: 'barge-in', utteranceId: 4, speechMs: 400 });
      fake.on('transcribe_audio_local', () => 'wait stop');
      polls.push(poll({}, [0.1]));
      await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
      expect(fake.callsOf('voice_out_stop')).toHaveLength(1);
      expect(voice.value.speaking).toBe(false);
      expect(sent).toEqual(['wait stop']);
    });

    it('stops at Escape and at the stop-speech shortcut', async () => {
      addTurn({ role: 'user', text: 'go' });
      addTurn({ role: 'assistant', text: 'Speaking a sentence now.' });
      await vi.advanceTimersByTimeAsync(0);
      fake.emit('voice-out', { kind: 'job-start', id: 1 });
      expect(fake.callsOf('set_speech_escape_armed').at(-1)!.args).toEqual({ armed: true });
      dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.callsOf('voice_out_stop')).toHaveLength(1);
      expect(voice.value.speaking).toBe(false);
      expect(fake.callsOf('set_speech_escape_armed').at(-1)!.args).toEqual({ armed: false });
      fake.emit('voice-out', { kind: 'job-start', id: 2 });
      fake.emit('voice:stop-speech', null);
      await vi.advanceTimersByTimeAsync(0);
      // The shortcut stopped it natively: no second stop.
      expect(fake.callsOf('voice_out_stop')).toHaveLength(1);
      expect(voice.value.speaking).toBe(false);
    });

    it('holds replies back in quiet mode, and says why', async () => {
      fake.on('get_voice_hygiene_state', () => ({
        output: { supported: true, muted: false, volume: 1, silent: false },
        quiet: { manual: false, auto: true, active: true, reasons: ['call'] },
        detection: { micInCall: true, screenSharing: false, micApps: ['us.zoom.xos'], micSupported: true },
        holdSpeech: true,
        inputFallback: null,
      }));
      addTurn({ role: 'user', text: 'go' });
      addTurn({ role: 'assistant', text: 'Nobody hears this sentence.' });
      await vi.advanceTimersByTimeAsync(0);
      expect(spoken()).toEqual([]);
      expect(voice.value.held).toBe('Replies are not spoken while you are in a call.');
    });

    it('keeps the reply when speech cannot play', async () => {
      addTurn({ role: 'user', text: 'go' });
      addTurn({ role: 'assistant', text: 'This reply stays written.' });
      await vi.advanceTimersByTimeAsync(0);
      fake.emit('voice-out', { kind: 'idle', error: 'no output device' });
      expect(problem.value).toMatchObject({ kind: 'speech-out' });
      expect(problem.value?.text).toContain('no output device');
      expect(conversation.value.at(-1)!.text).toBe('This reply stays written.');
      expect(voice.value.speaking).toBe(false);
    });
  });

  describe('dictation', () => {
    it('dictates a held session into the field and says a refusal in words', async () => {
      fake.on('dictation_insert', ({ text }) => ({ status: 'aborted', reason: 'secure_field', notice: 'native notice', text }));
      fake.emit('dictation://hold', { down: true, session: 3 });
      await vi.advanceTimersByTimeAsync(0);
      expect(voice.value.holding).toBe('dictation');
      expect(assistant.value.label).toBe('Dictating…');
      polls.push(poll({}, [0.1, 0.2, 0.3]));
      await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
      polls.push(poll({ pending_segments: 1 }), poll({}, [0.4]));
      fake.emit('dictation://hold', { down: false, session: 3 });
      await vi.advanceTimersByTimeAsync(0);
      // The release closed the running utterance and took it too.
      expect(fake.callsOf('split_voice_utterance')).toHaveLength(1);
      expect(fake.callsOf('transcribe_audio_local').at(-1)!.args).toMatchObject({ args: { samples: [0.1, 0.2, 0.3, 0.4] } });
      expect(fake.callsOf('dictation_insert')[0]!.args).toEqual({ session: 3, text: 'heard 4', language: null });
      expect(notice.value).toEqual({ kind: 'error', text: 'That is a password field, so Talvex did not type. Your words are on the clipboard.' });
      expect(fake.callsOf('stop_voice_segment_capture')).toHaveLength(1);
      expect(sent).toEqual([]);
    });

    it('cancels the session when its speech cannot be transcribed', async () => {
      fake.on('dictation_cancel', () => null);
      fake.fail('transcribe_audio_local', 'whisper context not loaded');
      fake.emit('dictation://hold', { down: true, session: 5 });
      await vi.advanceTimersByTimeAsync(0);
      polls.push(poll({}, [0.1]));
      await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
      fake.emit('dictation://hold', { down: false, session: 5 });
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.callsOf('dictation_cancel')[0]!.args).toMatchObject({ session: 5 });
      expect(problem.value?.kind).toBe('engine');
    });

    it('turns a hold-to-talk into a turn', async () => {
      fake.emit('bar:hold-to-talk', { down: true });
      await vi.advanceTimersByTimeAsync(0);
      polls.push(poll({}, [0.5, 0.5]));
      await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
      fake.emit('bar:hold-to-talk', { down: false, trail: [] });
      await vi.advanceTimersByTimeAsync(0);
      expect(sent).toEqual(['heard 2']);
    });
  });

  it('turns spoken replies on and off with the audio shortcut, and stops speech when off', async () => {
    fake.emit('bar:toggle-audio', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(assistant.value.speakReplies).toBe(true);
    expect(preferences.value.speech.speakReplies).toBe(true);
    fake.emit('voice-out', { kind: 'job-start', id: 1 });
    fake.emit('bar:toggle-audio', null);
    await vi.advanceTimersByTimeAsync(0);
    expect(assistant.value.speakReplies).toBe(false);
    expect(fake.callsOf('voice_out_stop')).toHaveLength(1);
  });

  it('reads a recording whole from the capture and sends it at the speech rate', async () => {
    const second = Array.from({ length: 48_000 }, (_, i) => Math.sin(i / 10) * 0.5);
    fake
      .on('clear_audio_buffer_cmd', () => null)
      .on('start_system_audio_capture', () => null)
      .on('stop_system_audio_capture', () => null)
      .on('get_audio_rms_level', () => 0.3)
      .on('get_captured_audio', () => ({ samples: second, sample_rate: 48_000, channels: 1, duration_ms: 1000 }));
    await toggleRecording();
    expect(voice.value.recording).toBe(true);
    await toggleRecording();
    const order = fake.calls.map((c) => c.cmd).filter((c) => /captured_audio|system_audio|transcribe/.test(c));
    expect(order).toEqual(['start_system_audio_capture', 'get_captured_audio', 'stop_system_audio_capture', 'transcribe_audio_local']);
    expect(fake.callsOf('transcribe_audio_local')[0]!.args).toMatchObject({ args: { samples: { length: 16_000 }, sampleRate: 16000 } });
  });

  it('installs the voice program with its bytes shown, says it plainly when absent, and hears it', async () => {
    program.value = { status: 'error', error: 'binary missing at /data/bin/talvex-voice', busy: null, events: [], downloaded: null };
    expect(programWords(program.value)).toBe('The voice program is not installed.');
    const done = deferred<VoiceProgramStatus>();
    fake.on('talvex_voice_install', () => done.promise);
    const install = programAction('install');
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('voice:program-download', { bytes: 2_500_000, total: null });
    expect(program.value).toMatchObject({ busy: 'install', downloaded: 2_500_000 });
    done.resolve({ status: 'stopped', error: null });
    await install;
    expect(program.value).toMatchObject({ busy: null, downloaded: null, status: 'stopped', error: null });
    // Bytes after the install ended are passed over.
    fake.emit('voice:program-download', { bytes: 9, total: null });
    expect(program.value.downloaded).toBeNull();
    fake.on('talvex_voice_start', () => ({ status: 'running', error: null }));
    await programAction('start');
    // What it heard is the person's turn; each spoken reply is passed to it.
    fake.on('talvex_voice_send', () => null);
    fake.emit('talvex-voice:event', { method: 'event.transcript', params: { text: 'book a table', final: true } });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toEqual(['book a table']);
    expect(fake.callsOf('talvex_voice_send')[0]!.args).toEqual({ method: 'reply', params: { text: 'answer to book a table' } });
    fake.emit('talvex-voice:event', { method: 'event.error', params: { message: 'no audio device' } });
    expect(program.value.events.at(-1)).toBe('event.error: no audio device');
  });

  it('answers "what did I do today?" from the activity log and speaks it', async () => {
    fake.on('activity_tracker_today_summary', () =>
      ['| Start | End | Duration | Application | Document |', '|---|---|---|---|---|', '| 09:00:00 | 10:00:00 | 1h 0m | Code | a.ts |', '| 10:00:00 | 10:20:00 | 20m 0s | Mail | — |', '| 10:20:00 | 10:50:00 | 30m 0s | Code | b.ts |'].join('\n'),
    );
    await listenOn();
    fake.on('transcribe_audio_local', () => 'What did I do today?');
    polls.push(poll({}, [0.1]));
    await vi.advanceTimersByTimeAsync(PACE_IDLE_MS);
    expect(sent).toEqual([]);
    expect(fake.callsOf('activity_tracker_today_summary')).toHaveLength(1);
    expect(conversation.value.at(-1)!.role).toBe('assistant');
    expect(fake.callsOf('voice_out_speak')).toHaveLength(1);
  });
});
