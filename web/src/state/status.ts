// What the assistant is doing, as each loop sees it. A loop plugs a reader
// of its own state (a live turn, listening, the agent tool starting); the
// status shown is the first that has something to say, in the order below,
// so it always follows what is true now and nothing has to put it back.

import { signal } from '@preact/signals';

export type Status = 'idle' | 'listening' | 'thinking' | 'working' | 'speaking' | 'needs_you';

export interface Activity {
  status: Status;
  label?: string;
  summary?: string;
}

// Before anything waiting for the person: the turn, the voice, a missing
// part. After it: the agent tool getting ready.
export const BEFORE_WAITING = ['turn', 'voice', 'setup'] as const;
export const AFTER_WAITING = ['tool'] as const;
export type Source = (typeof BEFORE_WAITING)[number] | (typeof AFTER_WAITING)[number];

type Reader = () => Activity | null;
const readers = signal<Partial<Record<Source, Reader>>>({});

// `read` runs inside a computed: the signals it reads are followed.
export function plugActivity(source: Source, read: Reader): () => void {
  readers.value = { ...readers.value, [source]: read };
  return () => {
    if (readers.value[source] !== read) return;
    const { [source]: _, ...rest } = readers.value;
    readers.value = rest;
  };
}

export function firstActivity(sources: readonly Source[]): Activity | null {
  const plugged = readers.value;
  for (const s of sources) {
    const a = plugged[s]?.();
    if (a) return a;
  }
  return null;
}
