import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { resetAssistant, setUnsent } from '../state/assistant';
import { Collapsed } from './Collapsed';

// The strip on a page of its own, with `sheet`'s rules when given; gone
// again when the test ends.
function mountStrip(sheet?: string): HTMLDivElement {
  installFakeBridge();
  if (sheet) {
    const style = document.createElement('style');
    style.textContent = sheet;
    document.head.append(style);
    onTestFinished(() => style.remove());
  }
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<Collapsed />, root));
  onTestFinished(() => {
    render(null, root);
    root.remove();
    resetAssistant();
    useBridge(null);
  });
  return root;
}

describe("the bar's ask field", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = mountStrip();
  });

  it('takes back a request the agent could not take, but never over something typed since', () => {
    const field = root.querySelector<HTMLInputElement>('#ask')!;
    act(() => setUnsent('Book the room for Friday'));
    expect(field.value).toBe('Book the room for Friday');
    field.value = 'Something new';
    act(() => setUnsent('Another one'));
    expect(field.value).toBe('Something new');
  });
});

// On a narrow strip (a 1280 screen at twice the scale) the status word kept
// its place only by its sheet's rule: jsdom cascades the sheet, though it
// lays nothing out, so the rule is read as the strip's parts get it.
describe("the bar's strip when narrow", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = mountStrip(readFileSync(join(__dirname, 'bar.css'), 'utf8'));
  });

  it('keeps the status word whole and lets the ask field give way, down to its own smallest width', () => {
    const status = getComputedStyle(root.querySelector('.strip > [role=status]')!);
    // Never squeezed; a long word of its own ends in an ellipsis within its room.
    expect({ shrink: status.flexShrink, wrap: status.whiteSpace, overflow: status.overflow, ends: status.textOverflow }).toEqual({
      shrink: '0',
      wrap: 'nowrap',
      overflow: 'hidden',
      ends: 'ellipsis',
    });
    expect(status.maxWidth).toMatch(/^\d+px$/);
    const ask = getComputedStyle(root.querySelector('.strip > #ask')!);
    expect(Number(ask.flexShrink)).toBeGreaterThan(0);
    expect(Number(ask.flexGrow)).toBeGreaterThan(0);
    expect(parseFloat(ask.minWidth)).toBeGreaterThan(0);
  });
});
