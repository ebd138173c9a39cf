// Helpers for the state modules' tests.

import type { Scheduler } from './island';

// Runs scheduled pushes only when the test says a frame has passed.
export class ManualFrames implements Scheduler {
  queue: (() => void)[] = [];
  later(fn: () => void) {
    this.queue.push(fn);
    return () => (this.queue = this.queue.filter((f) => f !== fn));
  }
  frame() {
    const due = this.queue;
    this.queue = [];
    due.forEach((f) => f());
  }
}
