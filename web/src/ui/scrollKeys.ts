// Page Up/Down, Home and End move the area a person is in: the scrolled
// box holding the focus, else the one under the pointer, else the page.
// The move is immediate, so a section that fills in below while it runs
// cannot leave Home short of the top. Fields and widgets that use these keys
// themselves keep them.

const KEYS = new Set(['PageUp', 'PageDown', 'Home', 'End']);
const OWN_KEYS = new Set(['textbox', 'slider', 'spinbutton', 'listbox', 'combobox', 'menu', 'menubar', 'tablist', 'tree', 'grid']);

// What a page step leaves of the last view, so the reader keeps the line.
const OVERLAP = 40;

function keepsKeys(el: Element | null): boolean {
  for (let at = el; at; at = at.parentElement) {
    if (at instanceof HTMLInputElement || at instanceof HTMLTextAreaElement || at instanceof HTMLSelectElement) return true;
    if (at instanceof HTMLElement && at.isContentEditable) return true;
    const role = at.getAttribute('role');
    if (role && OWN_KEYS.has(role)) return true;
  }
  return false;
}

const pageBox = (): Element => document.scrollingElement ?? document.documentElement;

function scrolls(el: Element): boolean {
  if (el.scrollHeight <= el.clientHeight) return false;
  return /(auto|scroll|overlay)/.test(getComputedStyle(el).overflowY);
}

// The nearest scrolled box around `el`, the page's own left out.
function scrolledBox(el: Element | null): Element | null {
  const page = pageBox();
  for (let at = el; at && at !== page && at !== document.body; at = at.parentElement) {
    if (scrolls(at)) return at;
  }
  return null;
}

// Where the keys act: the focus's box, the pointer's, or the page.
function scrollTarget(focus: Element | null, pointer: Element | null): Element {
  return scrolledBox(focus) ?? scrolledBox(pointer) ?? pageBox();
}

// The new top of `box` for a key, or null when the key is not one of ours.
export function scrolledTo(key: string, box: Pick<Element, 'scrollTop' | 'scrollHeight' | 'clientHeight'>): number | null {
  const end = Math.max(0, box.scrollHeight - box.clientHeight);
  const page = Math.max(box.clientHeight - OVERLAP, box.clientHeight / 2);
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return end;
    case 'PageUp':
      return Math.max(0, box.scrollTop - page);
    case 'PageDown':
      return Math.min(end, box.scrollTop + page);
    default:
      return null;
  }
}

// Listens on the window; answers the stop.
export function followScrollKeys(): () => void {
  let pointer: Element | null = null;
  const onOver = (e: Event) => {
    pointer = e.target instanceof Element ? e.target : null;
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || !KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const focus = document.activeElement;
    if (keepsKeys(focus)) return;
    const box = scrollTarget(focus === document.body ? null : focus, pointer);
    const top = scrolledTo(e.key, box);
    if (top === null) return;
    e.preventDefault();
    box.scrollTop = top;
  };
  addEventListener('mouseover', onOver, true);
  addEventListener('keydown', onKey);
  return () => {
    removeEventListener('mouseover', onOver, true);
    removeEventListener('keydown', onKey);
  };
}
