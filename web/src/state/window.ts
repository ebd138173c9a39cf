// Whether the bar window is shown: loops that poll look only while it is.

import { signal, type ReadonlySignal } from '@preact/signals';

const barShown = signal(true);
export const shown: ReadonlySignal<boolean> = barShown;

export function setShown(value: boolean): void {
  barShown.value = value;
}
