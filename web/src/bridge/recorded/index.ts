// The native side's recorded answers, for the page tests' fake bridge: a
// test that needs an answer takes the real one and changes only what it is
// about, so the fake answers the way the native side does.

import type { AnswerOf, CallName } from '../commands';
import { RECORDED } from './answers';

export type RecordedCommand = keyof typeof RECORDED.answers & CallName;

type Change<T> = T extends readonly unknown[] ? T : T extends object ? Partial<T> : T;

// A fresh copy of the recorded answer to `cmd`, with `change` laid over an
// object (or in place of anything else).
export function recordedAnswer<C extends RecordedCommand>(cmd: C, change?: Change<AnswerOf<C>>): AnswerOf<C> {
  const copy = structuredClone(RECORDED.answers[cmd]) as AnswerOf<C>;
  if (change === undefined) return copy;
  if (copy !== null && typeof copy === 'object' && !Array.isArray(copy) && typeof change === 'object') return { ...copy, ...change } as AnswerOf<C>;
  return change as AnswerOf<C>;
}

export { RECORDED };
