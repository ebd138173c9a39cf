import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { backgroundImage } from '../state/characters';
import { setShown } from '../state/window';
import { form } from './store';
import { BarPage } from './BarPage';

// The page alone: its loops are the wire's tests' business.
vi.mock('./wire', () => ({ startBar: () => () => {} }));

describe('the bar page', () => {
  const root = document.body.appendChild(document.createElement('div'));
  // The eyes draw on a canvas the test's document has none of.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  afterEach(() => {
    render(null, root);
    backgroundImage.value = null;
    form.value = 'collapsed';
  });

  it('draws the chosen background where its surface is, and none when none is chosen', async () => {
    await act(() => render(<BarPage />, root));
    const bar = root.querySelector<HTMLElement>('.bar')!;
    expect(bar.classList.contains('pictured')).toBe(false);
    expect(bar.style.getPropertyValue('--bar-picture')).toBe('');
    await act(() => {
      backgroundImage.value = 'data:image/png;base64,c2t5';
    });
    expect(bar.classList.contains('pictured')).toBe(true);
    expect(bar.style.getPropertyValue('--bar-picture')).toBe('url("data:image/png;base64,c2t5")');
    await act(() => {
      backgroundImage.value = null;
    });
    expect(bar.classList.contains('pictured')).toBe(false);
  });

  it('gives the ask field the keys when shown, and takes them back when the first run comes after', async () => {
    setShown(true);
    await act(() => render(<BarPage />, root));
    const ask = root.querySelector<HTMLInputElement>('#ask')!;
    expect(document.activeElement).toBe(ask);
    await act(() => {
      form.value = 'first-run';
    });
    expect(document.activeElement).not.toBe(ask);
    await act(() => {
      form.value = 'collapsed';
    });
    expect(document.activeElement).toBe(ask);
  });
});
