// The bar's one notice line: what failed or what happened. Every loop and
// view says it here; the bar shows it.

import { effect, signal, type ReadonlySignal } from '@preact/signals';
import { language } from './i18n';

export interface Notice {
  text: string;
  kind: 'error' | 'info';
}

const line = signal<Notice | null>(null);
export const notice: ReadonlySignal<Notice | null> = line;

// A line is written in the language of its moment: once another language is
// chosen it goes rather than stay in the old one.
let writtenIn = language.peek();
effect(() => {
  if (language.value === writtenIn) return;
  writtenIn = language.value;
  line.value = null;
});

export function showError(text: string): void {
  line.value = { text, kind: 'error' };
}

export function showInfo(text: string): void {
  line.value = { text, kind: 'info' };
}

export function clearNotice(): void {
  line.value = null;
}
