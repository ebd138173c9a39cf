import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../../src/bridge';
import { installFakeBridge, type FakeBridge } from '../../src/bridge/fake';
import page from '../index.html?raw';

const body = /<body>([\s\S]*)<\/body>/.exec(page)![1]!;

const CARD = { id: 'c1', kind: 'card', at: { x: 40, y: 40 }, title: 'Step 1', text: 'Open the menu' };
const ARROW = { id: 'a1', kind: 'arrow', from: { x: 0, y: 0 }, to: { x: 50, y: 50 } };

describe('the overlay page', () => {
  let fake: FakeBridge;
  beforeEach(async () => {
    document.body.innerHTML = body;
    fake = installFakeBridge()
      .on('visual_overlay_ready', () => null)
      .on('visual_overlay_idle', () => null)
      .on('visual_overlay_set_interactive', () => null)
      .on('visual_overlay_notify', () => null)
      // As the native side does: every page is told to clear.
      .on('visual_overlay_clear', () => {
        queueMicrotask(() => fake.emit('visual-overlay://clear', { seq: 9 }));
        return null;
      });
    // The page as loaded: a fresh copy of its modules, which find the
    // fake where they find the real page API.
    (globalThis as { __TALVEX__?: FakeBridge }).__TALVEX__ = fake;
    vi.resetModules();
    await import('./main');
    await vi.waitFor(() => expect(fake.callsOf('visual_overlay_ready')).toHaveLength(1));
    fake.emit('visual-overlay://draw', { seq: 8, batch: { marks: [CARD, ARROW] } });
  });
  afterEach(() => {
    delete (globalThis as { __TALVEX__?: FakeBridge }).__TALVEX__;
    useBridge(null);
  });

  const drawnMarks = () => document.querySelectorAll('#paper .card, #ink > *').length;
  const clearAll = () => document.querySelector<HTMLButtonElement>('#paper .card button.clear-all')!;

  it('clears every drawing through the native side from a card', async () => {
    expect(drawnMarks()).toBe(2);
    clearAll().click();
    expect(fake.callsOf('visual_overlay_clear')).toHaveLength(1);
    await vi.waitFor(() => expect(drawnMarks()).toBe(0));
    await vi.waitFor(() => expect(fake.callsOf('visual_overlay_idle').at(-1)!.args).toEqual({ seq: 9 }));
  });

  it('clears on Escape while something is drawn, and not when nothing is', async () => {
    dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(fake.callsOf('visual_overlay_clear')).toHaveLength(1);
    await vi.waitFor(() => expect(drawnMarks()).toBe(0));
    dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(fake.callsOf('visual_overlay_clear')).toHaveLength(1);
  });

  it('closes one card only on its own, and clears here when the native side cannot', async () => {
    document.querySelector<HTMLButtonElement>('#paper .card button.close')!.click();
    expect(drawnMarks()).toBe(1);
    expect(fake.callsOf('visual_overlay_clear')).toHaveLength(0);
    fake.emit('visual-overlay://draw', { seq: 10, batch: { marks: [CARD] } });
    fake.fail('visual_overlay_clear', 'no overlay state');
    clearAll().click();
    await vi.waitFor(() => expect(drawnMarks()).toBe(0));
  });

  it('reports idle with the sequence a status came with once the status goes', async () => {
    clearAll().click();
    await vi.waitFor(() => expect(drawnMarks()).toBe(0));
    const idle = fake.callsOf('visual_overlay_idle').length;
    fake.emit('visual-overlay://command', { type: 'status', text: 'Dictating', seq: 12 });
    expect(document.getElementById('status')!.textContent).toBe('Dictating');
    expect(fake.callsOf('visual_overlay_idle')).toHaveLength(idle);
    fake.emit('visual-overlay://command', { type: 'status', text: null, seq: 12 });
    await vi.waitFor(() => expect(fake.callsOf('visual_overlay_idle').at(-1)!.args).toEqual({ seq: 12 }));
  });
});
