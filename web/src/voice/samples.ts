// An utterance made lighter before it is sent for its text: the trailing
// silence that closed it is cut (to a short tail), and each sample is
// written with five decimals, a fifth of the 16-bit step, which the engine
// cannot tell apart but which makes the request about a third smaller.

const FRAME = 320; // 20 ms at 16 kHz
// At most this much silence is cut (the detector closes after about a second).
const MAX_CUT_FRAMES = 60;
const KEEP_FRAMES = 10;
const FLOOR = 0.004;

function rms(samples: number[], from: number): number {
  let sum = 0;
  const end = Math.min(samples.length, from + FRAME);
  for (let i = from; i < end; i++) sum += samples[i]! * samples[i]!;
  return Math.sqrt(sum / Math.max(1, end - from));
}

// The samples without the quiet frames at their end, but for a short tail.
export function trimTrailingSilence(samples: number[]): number[] {
  const frames = Math.floor(samples.length / FRAME);
  if (frames <= KEEP_FRAMES) return samples;
  let peak = 0;
  for (let f = 0; f < frames; f++) peak = Math.max(peak, rms(samples, f * FRAME));
  const quiet = Math.max(FLOOR, peak * 0.1);
  let last = frames;
  while (last > 0 && frames - last < MAX_CUT_FRAMES && rms(samples, (last - 1) * FRAME) < quiet) last--;
  const keep = Math.min(frames, last + KEEP_FRAMES) * FRAME;
  return keep >= samples.length ? samples : samples.slice(0, keep);
}

export function rounded(samples: number[]): number[] {
  return samples.map((x) => Math.round(x * 1e5) / 1e5);
}

export function forTranscription(samples: number[]): number[] {
  return rounded(trimTrailingSilence(samples));
}

export const SPEECH_RATE = 16000;

// Mono at the speech engine's rate from a capture at any rate and channel
// count: channels averaged, then read at evenly spaced points between
// neighbouring samples. A value that is no number counts as silence.
export function toSpeechRate(samples: readonly (number | null)[], rate: number, channels: number): number[] {
  if (rate <= 0) return [];
  const c = Math.max(1, Math.floor(channels));
  const mono: number[] = [];
  for (let i = 0; i < samples.length; i += c) {
    let sum = 0;
    const end = Math.min(samples.length, i + c);
    for (let j = i; j < end; j++) sum += Number.isFinite(samples[j]) ? samples[j]! : 0;
    mono.push(sum / (end - i));
  }
  const step = rate / SPEECH_RATE;
  const out = new Array<number>(Math.floor(mono.length / step));
  for (let i = 0; i < out.length; i++) {
    const at = step * i;
    const k = Math.floor(at);
    const a = mono[k]!;
    const b = mono[k + 1] ?? a;
    out[i] = Math.max(-1, Math.min(1, a + (b - a) * (at - k)));
  }
  return out;
}
