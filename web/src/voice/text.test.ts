import { describe, expect, it } from 'vitest';
import { speakable, takeSentences } from './sentences';
import { durationSeconds, matchSkill, timeByApp } from './skills';
import { rounded, toSpeechRate, trimTrailingSilence } from './samples';
import { DEFAULT_SILENCE_LIMIT_MS, nextLook, PACE_IDLE_MS, PACE_SPEECH_MS, silenceLimit } from './listen';

describe('reply text cut into sentences', () => {
  it.each([
    ['two whole sentences and a rest', 'It is sunny outside. Take a sun hat! And', false, ['It is sunny outside.', 'Take a sun hat!'], 'And'],
    ['the rest at the end', 'It is sunny outside. And bring water', true, ['It is sunny outside.', 'And bring water'], ''],
    ['a short piece joins the next', '1. Open the door and then look around. ', false, ['Open the door and then look around.'], ''],
    ['a line break ends one', 'First line without a stop\nSecond', false, ['First line without a stop'], 'Second'],
    ['a number is not an end', 'It costs 3.50 euros today. ', false, ['It costs 3.50 euros today.'], ''],
  ])('%s', (_name, text, final, sentences, rest) => {
    const taken = takeSentences(text, 0, final);
    expect(taken.sentences).toEqual(sentences);
    expect(text.slice(taken.next).trim()).toBe(rest);
  });

  it('goes on from where it stopped', () => {
    const first = takeSentences('One whole sentence. Two', 0, false);
    expect(takeSentences('One whole sentence. Two more words here.', first.next, true).sentences).toEqual(['Two more words here.']);
  });

  it('says no code, links or marks', () => {
    expect(speakable('Run **this**:\n```sh\nrm -rf x\n```\nsee [the docs](https://x.y) or https://a.b/c')).toBe('Run this: see the docs or');
  });
});

describe('the activity skills', () => {
  it.each([
    ['What did I do today?', { kind: 'today' }],
    ["give me today's summary", { kind: 'today' }],
    ['what did I do in the last 3 hours', { kind: 'hours', hours: 3 }],
    ['What have I worked on in the past two hours?', { kind: 'hours', hours: 2 }],
    ['what happened in the last hour', { kind: 'hours', hours: 1 }],
    ['what is the weather today', null],
    ['open the last hours report file', null],
  ])('%s', (text, skill) => {
    expect(matchSkill(text)).toEqual(skill);
  });

  it('sums the session table by application', () => {
    const log = [
      '# Activity Log — 2025-03-01',
      '| Start | End | Duration | Application | Document |',
      '|-------|-----|----------|-------------|----------|',
      '| 09:00:00 | 10:05:00 | 1h 5m | Code | a.ts |',
      '| 10:05:00 | 10:05:40 | 40s | Mail | — |',
      '| 10:06:00 | 10:20:00 | 14m 0s | Code | b.ts |',
      '### [09:00:00] Code · a.ts',
      '**Duration:** 1h 5m  ',
    ].join('\n');
    expect(timeByApp(log)).toEqual([
      { app: 'Code', seconds: 65 * 60 + 14 * 60 },
      { app: 'Mail', seconds: 40 },
    ]);
    expect(durationSeconds('2d 1h 0m')).toBe(2 * 86400 + 3600);
  });
});

describe('a capture brought to the speech rate', () => {
  const ramp = (n: number) => Array.from({ length: n }, (_, i) => i / 100);
  it.each<[string, (number | null)[], number, number, number[]]>([
    ['48 kHz mono: every third sample', ramp(9), 48_000, 1, [0, 0.03, 0.06]],
    ['16 kHz mono: as it is', ramp(3), 16_000, 1, [0, 0.01, 0.02]],
    ['32 kHz stereo: channels averaged, every second', [0.1, 0.3, 0.5, 0.7, -0.2, -0.4, 0, 0], 32_000, 2, [0.2, -0.3]],
    ['24 kHz: read between samples', [0, 0.3, 0.6], 24_000, 1, [0, 0.45]],
    ['no number counts as silence', [0.3, null, 0.3], 48_000, 1, [0.3]],
    ['loud values are held to the range', [4, -4, 0], 16_000, 1, [1, -1, 0]],
    ['no rate: nothing', ramp(9), 0, 1, []],
  ])('%s', (_, samples, rate, channels, want) => {
    const got = toSpeechRate(samples, rate, channels);
    expect(got).toHaveLength(want.length);
    got.forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 6));
  });
});

describe('an utterance made lighter', () => {
  const frame = (level: number) => Array.from({ length: 320 }, (_, i) => (i % 2 ? level : -level));
  it('cuts the quiet end to a short tail and keeps quiet speech inside', () => {
    const speech = [...frame(0.3), ...frame(0.01), ...frame(0.3)];
    const silence = Array.from({ length: 50 }, () => frame(0.001)).flat();
    const trimmed = trimTrailingSilence([...speech, ...silence]);
    expect(trimmed.length).toBe(speech.length + 10 * 320);
    expect(trimmed.slice(0, speech.length)).toEqual(speech);
  });
  it('leaves an utterance without a quiet end alone', () => {
    const loud = Array.from({ length: 30 }, () => frame(0.2)).flat();
    expect(trimTrailingSilence(loud)).toBe(loud);
  });
  it('writes five decimals', () => {
    expect(rounded([0.000152592547, -0.123456789, 1])).toEqual([0.00015, -0.12346, 1]);
  });
});

describe('the pace of the looks while listening', () => {
  it.each([
    ['between utterances', false, 0, PACE_IDLE_MS],
    ['while the person speaks', true, 0, PACE_IDLE_MS],
    ['as the silence grows', true, 900, DEFAULT_SILENCE_LIMIT_MS - 900 - PACE_SPEECH_MS],
    ['just before the close', true, 1040, PACE_SPEECH_MS],
  ])('%s', (_name, speech, silence, ms) => {
    expect(nextLook({ speech_active: speech, silence_ms: silence }, DEFAULT_SILENCE_LIMIT_MS)).toBe(ms);
  });
  it('derives the closing silence as the detector does', () => {
    const base = { enabled: true, hopSize: 1024, sensitivityRms: 0.012, peakThreshold: 0.035, silenceChunks: 45, minSpeechChunks: 7, preSpeechChunks: 12, noiseGateThreshold: 0.003, maxRecordingDurationSecs: 180 };
    expect(silenceLimit(base)).toBe(DEFAULT_SILENCE_LIMIT_MS);
    expect(silenceLimit({ ...base, silenceChunks: 0 })).toBe(200);
    expect(silenceLimit({ ...base, hopSize: 10, silenceChunks: 100 })).toBe(580);
  });
});
