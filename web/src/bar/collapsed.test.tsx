import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { resetAssistant, setUnsent } from '../state/assistant';
import { Collapsed } from './Collapsed';

describe("the bar's ask field", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    installFakeBridge();
    root = document.createElement('div');
    document.body.append(root);
    act(() => render(<Collapsed />, root));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    resetAssistant();
    useBridge(null);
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
