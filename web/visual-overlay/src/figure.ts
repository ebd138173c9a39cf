// Draws one mark of a batch. Marks are in screen points (top-left of the
// primary display) and are moved into this display's frame. Texts go in as
// text, never as markup: socket marks come from other programs.

const SVG = 'http://www.w3.org/2000/svg';

export interface Layers {
  spotlight: SVGSVGElement;
  ink: SVGSVGElement;
  trail: SVGSVGElement;
  words: HTMLElement;
  paper: HTMLElement;
  caption: HTMLElement;
  status: HTMLElement;
}

export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Drawn {
  element: Element;
  card: boolean;
}

// A mark as sent: anything, read defensively.
type Mark = Record<string, unknown>;

function svg(tag: string, attrs: Record<string, string | number>): SVGElement {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const field = (v: unknown, key: string): unknown =>
  v !== null && typeof v === 'object' ? (v as Record<string, unknown>)[key] : undefined;
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function local(frame: Frame | undefined, p: unknown): [number, number] | null {
  const x = num(field(p, 'x'));
  const y = num(field(p, 'y'));
  return x === null || y === null ? null : [x - (frame?.x ?? 0), y - (frame?.y ?? 0)];
}

function localRect(frame: Frame | undefined, r: unknown): [number, number, number, number] | null {
  const at = local(frame, r);
  const w = num(field(r, 'width'));
  const h = num(field(r, 'height'));
  return at && w !== null && h !== null ? [at[0], at[1], w, h] : null;
}

function text(tag: string, className: string, value: unknown): HTMLElement {
  const el = document.createElement(tag);
  el.className = className;
  el.textContent = String(value ?? '');
  return el;
}

function placedBox(el: HTMLElement, x: number, y: number): HTMLElement {
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  return el;
}

function arrowHead(g: SVGElement, [x1, y1]: [number, number], [x2, y2]: [number, number]): void {
  const a = Math.atan2(y2 - y1, x2 - x1);
  const head = (d: number) => `${x2 - 16 * Math.cos(a + d)},${y2 - 16 * Math.sin(a + d)}`;
  g.appendChild(svg('polyline', { points: `${head(0.5)} ${x2},${y2} ${head(-0.5)}` }));
}

export interface CardActions {
  // This card only.
  close: (el: HTMLElement) => void;
  // Every drawing on every display.
  clearAll: () => void;
}

function button(className: string, label: string, name: string, onClick: () => void): HTMLButtonElement {
  const b = text('button', className, label) as HTMLButtonElement;
  b.type = 'button';
  b.setAttribute('aria-label', name);
  b.title = name;
  b.addEventListener('click', onClick);
  return b;
}

// A card-like mark (card, figure, diagram): a small sheet with a title, its
// body as text, a close button and one that clears every drawing (the
// marks around it take no clicks). Answers the element.
function sheet(layers: Layers, frame: Frame | undefined, mark: Mark, actions: CardActions): HTMLElement {
  const at = local(frame, mark.at) ?? [24, 24];
  const el = placedBox(document.createElement('div'), at[0], at[1]);
  el.className = `card ${String(mark.kind)}`;
  el.appendChild(button('close', '×', 'Close', () => actions.close(el)));
  el.appendChild(button('clear-all', 'Clear all', 'Clear every drawing', actions.clearAll));
  if (mark.title !== undefined) el.appendChild(text('div', 'title', mark.title));
  if (mark.text !== undefined) el.appendChild(text('div', 'body', mark.text));
  if (mark.kind === 'figure') {
    const names = list(mark.parts).map((p) => field(p, 'kind')).filter(Boolean);
    el.appendChild(text('div', 'body', names.join(', ')));
    for (const l of list(mark.labels)) el.appendChild(text('div', 'body', field(l, 'text') ?? ''));
  }
  if (mark.kind === 'diagram') {
    const ol = document.createElement('ol');
    for (const n of list(mark.nodes)) ol.appendChild(text('li', 'node', field(n, 'label') ?? field(n, 'id')));
    el.appendChild(ol);
  }
  return layers.paper.appendChild(el);
}

// Answers what was drawn or null for a mark this page cannot place.
export function drawMark(
  layers: Layers,
  frame: Frame | undefined,
  mark: unknown,
  actions: CardActions = { close: () => {}, clearAll: () => {} },
): Drawn | null {
  if (!mark || typeof mark !== 'object') return null;
  const m = mark as Mark;
  const kind = String(m.kind ?? '');
  const ink = (el: SVGElement): Drawn => ({ element: layers.ink.appendChild(el), card: false });
  switch (kind) {
    case 'point':
    case 'check':
    case 'cross': {
      const at = local(frame, m.at);
      if (!at) return null;
      const [x, y] = at;
      const g = svg('g', { class: 'stroke' });
      if (kind === 'point') g.appendChild(svg('circle', { cx: x, cy: y, r: 10 }));
      if (kind === 'check') g.appendChild(svg('polyline', { points: `${x - 10},${y} ${x - 3},${y + 8} ${x + 12},${y - 10}` }));
      if (kind === 'cross') {
        g.appendChild(svg('line', { x1: x - 10, y1: y - 10, x2: x + 10, y2: y + 10 }));
        g.appendChild(svg('line', { x1: x - 10, y1: y + 10, x2: x + 10, y2: y - 10 }));
      }
      return ink(g);
    }
    case 'frame':
    case 'ring':
    case 'target':
    case 'spotlight': {
      const r = localRect(frame, m.rect);
      if (!r) return null;
      const [x, y, w, h] = r;
      if (kind === 'frame') return ink(svg('rect', { class: 'stroke', x, y, width: w, height: h, rx: 6 }));
      if (kind === 'ring') {
        return ink(svg('ellipse', { class: 'stroke', cx: x + w / 2, cy: y + h / 2, rx: w / 2 + 6, ry: h / 2 + 6 }));
      }
      if (kind === 'target') {
        const g = svg('g', { class: 'stroke' });
        g.appendChild(svg('rect', { x, y, width: w, height: h, rx: 4 }));
        g.appendChild(svg('circle', { cx: x + w / 2, cy: y + h / 2, r: Math.max(4, Math.min(w, h) / 4) }));
        return ink(g);
      }
      const dim = svg('path', {
        class: 'dim',
        'fill-rule': 'evenodd',
        d: `M0 0H${innerWidth}V${innerHeight}H0Z M${x} ${y}h${w}v${h}h${-w}Z`,
        filter: 'url(#soft-edge)',
      });
      return { element: layers.spotlight.appendChild(dim), card: false };
    }
    case 'arrow':
    case 'strike':
    case 'underline': {
      const from = local(frame, m.from);
      const to = local(frame, m.to);
      if (!from || !to) return null;
      const g = svg('g', { class: kind === 'underline' ? 'stroke under' : 'stroke' });
      g.appendChild(svg('line', { x1: from[0], y1: from[1], x2: to[0], y2: to[1] }));
      if (kind === 'arrow') arrowHead(g, from, to);
      return ink(g);
    }
    case 'line':
    case 'shape': {
      const pts = list(m.points)
        .map((p) => local(frame, p))
        .filter((p): p is [number, number] => p !== null);
      if (pts.length < 2) return null;
      const points = pts.map(([x, y]) => `${x},${y}`).join(' ');
      return ink(svg(kind === 'shape' ? 'polygon' : 'polyline', { class: 'stroke', points }));
    }
    case 'text':
    case 'label':
    case 'step': {
      const at = local(frame, m.at);
      if (!at) return null;
      const value = kind === 'step' ? m.n : m.text;
      const el = placedBox(text('div', kind === 'step' ? 'step' : 'word', value), at[0], at[1]);
      const size = num(m.size);
      if (kind === 'text' && size !== null) el.style.fontSize = `${size}px`;
      return { element: layers.words.appendChild(el), card: false };
    }
    case 'caption':
      layers.caption.textContent = String(m.text ?? '');
      return { element: layers.caption, card: false };
    case 'card':
    case 'figure':
    case 'diagram':
      return { element: sheet(layers, frame, m, actions), card: true };
    default:
      return null;
  }
}

export function clearLayers(layers: Layers): void {
  layers.ink.replaceChildren();
  layers.words.replaceChildren();
  layers.paper.replaceChildren();
  for (const el of [...layers.spotlight.children]) if (el.tagName.toLowerCase() !== 'defs') el.remove();
  layers.caption.textContent = '';
}
