// What the bar page knows of its window and the shell: its layout, where it
// animates from, the shell's switches and which of its forms shows. Views
// render these; the handlers in wire.ts and the intents in intents.ts change
// them. Facts other windows show too (privacy, the notice line, whether the
// bar is shown) are kept in state/.

import { signal } from '@preact/signals';
import type { NotchLayout } from '../bridge';

export const DEFAULT_LAYOUT: NotchLayout = {
  hasNotch: false,
  safeTopPx: 0,
  safeLeftPx: 0,
  safeRightPx: 0,
  notchWidthPx: 0,
  barTopPx: 54,
  barCollapsedHeightLogical: 54,
  useOverlay: false,
  menuBarHeightPx: 28,
  contentPaddingTopLogical: 28,
  notchWidthLogical: 0,
};

export const layout = signal<NotchLayout>(DEFAULT_LAYOUT);
// The shell's show: the bar animates in from `originRatio`.
export const originRatio = signal(0.5);
// -1 (left edge of the screen) to 1 (right edge): where the eyes look.
export const gaze = signal(0);
export const docked = signal(true);
export const alwaysOnTop = signal(false);
export const islandMode = signal<{ island: boolean; supported: boolean }>({ island: false, supported: false });
// What the shell says of the island, asked or told.
export function setIslandMode(mode: { island: boolean; supported: boolean }): void {
  islandMode.value = mode;
}
export const signedIn = signal(false);
// The character slot last asked for with a shortcut.
export const slot = signal<number | null>(null);

// Which of the bar's larger forms shows: the popover, the first-run view,
// the tall eye view (the face large, and what the agent is to see), or none
// (the collapsed strip).
export type BarForm = 'collapsed' | 'expanded' | 'first-run' | 'eye';
export const form = signal<BarForm>('collapsed');
export const menuOpen = signal(false);
export function showMenu(open: boolean): void {
  menuOpen.value = open;
}
// The strip can be dragged to move the bar (the bar's settings).
export const moveable = signal(false);
