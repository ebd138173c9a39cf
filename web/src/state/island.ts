// Conducts the island: every change of the assistant state is pushed with
// `island_update`, at most once per frame, and the island's actions come back
// through "island:action". Nothing runs while the state stands still.

import { effect } from '@preact/signals';
import { errorText, invoke, listen, type Json } from '../bridge';
import { assistant, type AssistantState } from './assistant';
import { onIslandAction } from './actions';

// The island's JSON: absent members left out, as the island reads them.
export function islandPayload(state: AssistantState): Json {
  return JSON.parse(JSON.stringify(state)) as Json;
}

export interface Scheduler {
  // Runs `fn` once, soon; answers a cancel.
  later(fn: () => void): () => void;
}

// A frame when the page is drawn; a hidden window (the bar while the island
// is the top surface) gets no frames, so a timeout of one frame's length
// stands in. Whichever comes first runs, the other is dropped.
export const FRAME_MS = 16;

export const frameScheduler: Scheduler = {
  later(fn) {
    let done = false;
    const run = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      fn();
    };
    const frame = requestAnimationFrame(run);
    const timer = setTimeout(run, FRAME_MS);
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  },
};

export interface Conductor {
  stop(): void;
  // The last push's error text, shown by the bar; null while pushes work.
  lastError(): string | null;
}

export function startIslandConductor(
  scheduler: Scheduler = frameScheduler,
  onError: (text: string | null) => void = () => {},
): Conductor {
  let pending: (() => void) | null = null;
  let sent = '';
  let error: string | null = null;

  const push = () => {
    pending = null;
    const state = islandPayload(assistant.peek());
    const text = JSON.stringify(state);
    if (text === sent) return;
    sent = text;
    invoke('island_update', { state }).then(
      () => {
        if (error !== null) onError((error = null));
      },
      (e: unknown) => {
        sent = '';
        onError((error = errorText(e)));
      },
    );
  };

  const stopEffect = effect(() => {
    void assistant.value;
    if (!pending) pending = scheduler.later(push);
  });
  const stopListening = listen('island:action', onIslandAction);

  return {
    stop() {
      stopEffect();
      stopListening();
      pending?.();
      pending = null;
    },
    lastError: () => error,
  };
}
