// Recordings the type check must refuse: each marked line is a native
// answer or event the pages would read wrongly, so it is a type error.
import type { Recorded } from '../src/bridge/recorded/types';

const layout = {
  hasNotch: false, safeTopPx: 0, safeLeftPx: 0, safeRightPx: 0, notchWidthPx: 0, barTopPx: 54, barCollapsedHeightLogical: 54,
  useOverlay: false, menuBarHeightPx: 28, contentPaddingTopLogical: 28, notchWidthLogical: 0,
};

export const fits = { answers: { get_notch_layout: layout, get_privacy_mode: true }, events: { 'bar:privacy-mode': false } } satisfies Recorded;

// @ts-expect-error: an answer of another type
export const retyped = { answers: { get_privacy_mode: 'on' }, events: {} } satisfies Recorded;
// @ts-expect-error: a member renamed on the native side (hasNotch is missing, has_notch unknown)
export const renamed = { answers: { get_notch_layout: { ...layout, hasNotch: undefined, has_notch: false } }, events: {} } satisfies Recorded;
// @ts-expect-error: a member the page does not know
export const added = { answers: { island_mode: { island: true, supported: true, docked: false } }, events: {} } satisfies Recorded;
// @ts-expect-error: an event payload of another shape
export const event = { answers: {}, events: { 'voice:model-download': { model: 'm', bytes: '12', total: null } } } satisfies Recorded;
