// The bar's one notice line: what failed or what happened. Every loop and
// view says it here; the bar shows it.

import { signal, type ReadonlySignal } from '@preact/signals';

export interface Notice {
  text: string;
  kind: 'error' | 'info';
}

const line = signal<Notice | null>(null);
export const notice: ReadonlySignal<Notice | null> = line;

export function showError(text: string): void {
  line.value = { text, kind: 'error' };
}

export function showInfo(text: string): void {
  line.value = { text, kind: 'info' };
}

export function clearNotice(): void {
  line.value = null;
}
