import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../bridge/fake';
import { useBridge } from '../bridge';
import { CharactersSection } from './CharactersSection';

describe('the characters page', () => {
  let root: HTMLElement;
  beforeEach(() => {
    installFakeBridge().on('character_list', () => []).on('plugin:talvex-character|character_list', () => []).on('character_default_expressions', () => []);
    root = document.body.appendChild(document.createElement('div'));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    useBridge(null);
  });

  // A form beside the heading, in its centred row, pulled the heading down
  // to the form's middle.
  it('opens the new character form under the heading, not in its row', async () => {
    await act(() => render(<CharactersSection />, root));
    const head = root.querySelector('header.sec-head')!;
    await act(() => [...head.querySelectorAll('button')].find((b) => b.textContent === 'dashboard:characters.new')!.click());
    const form = root.querySelector('form[aria-label="dashboard:characters.new"]');
    expect(form).not.toBeNull();
    expect(head.contains(form)).toBe(false);
    expect(head.nextElementSibling).toBe(form);
    expect(head.querySelector('h1')).not.toBeNull();
    await act(() => [...form!.querySelectorAll('button')].find((b) => b.textContent === 'dashboard:characters.cancel')!.click());
    expect(root.querySelector('form[aria-label="dashboard:characters.new"]')).toBeNull();
    expect([...head.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['dashboard:characters.new']);
  });
});
