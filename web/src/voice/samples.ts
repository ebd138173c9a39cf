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
