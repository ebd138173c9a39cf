import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyPart } from './lazy';

const root = document.createElement('div');
afterEach(() => render(null, root));

// A load the test lets finish (or fail) when it wants.
function gate() {
  let open!: () => void;
  let fail!: (e: unknown) => void;
  const calls = vi.fn(
    () =>
      new Promise<(p: { name: string }) => preact.JSX.Element>((resolve, reject) => {
        open = () => resolve(({ name }) => <b>{name}</b>);
        fail = reject;
      }),
  );
  return { calls, open: () => open(), fail: (e: unknown) => fail(e) };
}

describe('a part loaded when first shown', () => {
  it('shows nothing until its script has come, then itself with its props; two showings load it once', async () => {
    const g = gate();
    const Part = lazyPart(g.calls);
    await act(() => render(<div><Part name="one" /><Part name="two" /></div>, root));
    expect(root.textContent).toBe('');
    g.open();
    await vi.waitFor(() => expect(root.textContent).toBe('onetwo'));
    expect(g.calls).toHaveBeenCalledTimes(1);
    await act(() => render(<Part name="three" />, root));
    expect(root.textContent).toBe('three');
    expect(g.calls).toHaveBeenCalledTimes(1);
  });

  it('a load that failed is tried again when the part shows again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const g = gate();
    const Part = lazyPart(g.calls);
    await act(() => render(<Part name="x" />, root));
    g.fail(new Error('offline'));
    await vi.waitFor(() => expect(error).toHaveBeenCalled());
    expect(root.textContent).toBe('');
    await act(() => render(null, root));
    await act(() => render(<Part name="x" />, root));
    expect(g.calls).toHaveBeenCalledTimes(2);
    g.open();
    await vi.waitFor(() => expect(root.textContent).toBe('x'));
    error.mockRestore();
  });
});
