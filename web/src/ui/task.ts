// A call a person started from a settings row: whether it runs, and the
// native side's own error text when it was refused. Rows keep one each, so
// a failure shows beside the control that caused it.

import { signal, type Signal } from '@preact/signals';
import { errorText } from '../bridge';

export interface TaskState {
  busy: boolean;
  error: string | null;
  // A short confirmation after a success (a translation key), or null.
  done: string | null;
}

export type Task = Signal<TaskState>;

export function task(): Task {
  return signal<TaskState>({ busy: false, error: null, done: null });
}

// Runs `work` once at a time per task; answers its value, or undefined when
// it failed (the text is then on the task) or was already running. Work
// whose success the caller tests answers something other than undefined.
export async function run<T>(t: Task, work: () => Promise<T>, done: string | null = null): Promise<T | undefined> {
  if (t.value.busy) return undefined;
  t.value = { busy: true, error: null, done: null };
  try {
    const value = await work();
    t.value = { busy: false, error: null, done };
    return value;
  } catch (e) {
    t.value = { busy: false, error: errorText(e), done: null };
    return undefined;
  }
}

// A refusal found before anything is sent.
export function refuse(t: Task, text: string): undefined {
  t.value = { busy: false, error: text, done: null };
  return undefined;
}
