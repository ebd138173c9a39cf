import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { followScrollKeys, scrolledTo } from './scrollKeys';

// jsdom lays nothing out: a box says how tall it is and what it holds.
function box(tag: string, view: number, content: number, overflow = 'auto'): HTMLElement {
  const el = document.createElement(tag);
  el.style.overflowY = overflow;
  Object.defineProperty(el, 'clientHeight', { configurable: true, value: view });
  Object.defineProperty(el, 'scrollHeight', { configurable: true, value: content });
  return el;
}

describe('where a key moves a box', () => {
  const at = (scrollTop: number) => ({ scrollTop, scrollHeight: 2000, clientHeight: 500 });
  it.each([
    ['Home', 1200, 0],
    ['End', 0, 1500],
    ['PageDown', 0, 460],
    ['PageDown', 1400, 1500],
    ['PageUp', 1500, 1040],
    ['PageUp', 100, 0],
    ['ArrowDown', 100, null],
  ])('%s from %d goes to %s', (key, from, to) => {
    expect(scrolledTo(key, at(from))).toBe(to);
  });

  it('a box with nothing to scroll stays at the top', () => {
    expect(scrolledTo('End', { scrollTop: 0, scrollHeight: 300, clientHeight: 500 })).toBe(0);
  });
});

describe('the keys on a page', () => {
  let stop: () => void;
  let page: HTMLElement;
  let list: HTMLElement;
  let field: HTMLInputElement;
  let card: HTMLButtonElement;
  beforeEach(() => {
    page = document.documentElement;
    Object.defineProperty(page, 'clientHeight', { configurable: true, value: 800 });
    Object.defineProperty(page, 'scrollHeight', { configurable: true, value: 4000 });
    list = box('ol', 200, 1000);
    list.append(document.createElement('li'));
    field = document.createElement('input');
    card = document.createElement('button');
    document.body.append(list, field, card);
    page.scrollTop = 0;
    stop = followScrollKeys();
  });
  afterEach(() => {
    stop();
    document.body.replaceChildren();
    Reflect.deleteProperty(page, 'clientHeight');
    Reflect.deleteProperty(page, 'scrollHeight');
  });
  const press = (key: string, on: Element = document.activeElement ?? document.body) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    on.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it('Home goes back to the top of the page, however far it went down', () => {
    card.focus();
    expect(press('PageDown')).toBe(true);
    expect(page.scrollTop).toBe(760);
    press('End');
    expect(page.scrollTop).toBe(3200);
    press('Home');
    expect(page.scrollTop).toBe(0);
  });

  it('acts on the scrolled box holding the focus, else the one under the pointer', () => {
    list.tabIndex = -1;
    list.focus();
    press('End');
    expect([list.scrollTop, page.scrollTop]).toEqual([800, 0]);
    card.focus();
    list.firstElementChild!.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    press('Home');
    press('PageDown');
    expect([list.scrollTop, page.scrollTop]).toEqual([160, 0]);
  });

  it('leaves the keys to a field and to a chord; a box that does not scroll leaves them to the page', () => {
    field.focus();
    expect(press('Home')).toBe(false);
    card.focus();
    const e = new KeyboardEvent('keydown', { key: 'End', ctrlKey: true, bubbles: true, cancelable: true });
    card.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(false);
    expect(page.scrollTop).toBe(0);
    const fixed = box('div', 200, 1000, 'hidden');
    fixed.tabIndex = -1;
    document.body.append(fixed);
    fixed.focus();
    press('End');
    expect([fixed.scrollTop, page.scrollTop]).toEqual([0, 3200]);
  });
});
