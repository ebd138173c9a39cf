// Turns one drawing item into SVG or positioned elements. Coordinates come
// in screen points and are moved into this display's frame.

const SVG = 'http://www.w3.org/2000/svg';

function svg(tag, attrs) {
  const el = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
}

const num = (v, fallback = 0) => (Number.isFinite(Number(v)) ? Number(v) : fallback);

export function toLocal(frame, x, y) {
  return [num(x) - num(frame?.x), num(y) - num(frame?.y)];
}

function placed(el, frame, item) {
  const [x, y] = toLocal(frame, item.x, item.y);
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  return el;
}

// Returns the element drawn, or null for a kind this page does not draw.
export function drawFigure(layers, frame, item) {
  const kind = String(item?.kind ?? item?.type ?? '');
  const [x, y] = toLocal(frame, item.x, item.y);
  const w = num(item.width);
  const hgt = num(item.height);
  switch (kind) {
    case 'rect':
    case 'box':
      return layers.ink.appendChild(svg('rect', { class: 'stroke', x, y, width: w, height: hgt, rx: 6 }));
    case 'circle':
    case 'ellipse':
      return layers.ink.appendChild(svg('ellipse', {
        class: 'stroke', cx: x + w / 2, cy: y + hgt / 2, rx: Math.max(w / 2, 1), ry: Math.max(hgt / 2, 1),
      }));
    case 'line':
    case 'arrow': {
      const [x2, y2] = toLocal(frame, item.x2 ?? item.toX, item.y2 ?? item.toY);
      const g = svg('g', { class: 'stroke' });
      g.appendChild(svg('line', { x1: x, y1: y, x2, y2 }));
      if (kind === 'arrow') {
        const a = Math.atan2(y2 - y, x2 - x);
        const head = (d) => `${x2 - 16 * Math.cos(a + d)},${y2 - 16 * Math.sin(a + d)}`;
        g.appendChild(svg('polyline', { points: `${head(0.5)} ${x2},${y2} ${head(-0.5)}` }));
      }
      return layers.ink.appendChild(g);
    }
    case 'highlight':
      return layers.ink.appendChild(svg('rect', { class: 'marker', x, y, width: w, height: hgt, rx: 3 }));
    case 'spotlight': {
      const g = svg('g', {});
      g.appendChild(svg('path', {
        class: 'dim', 'fill-rule': 'evenodd',
        d: `M0 0H${innerWidth}V${innerHeight}H0Z M${x} ${y}h${w}v${hgt}h${-w}Z`,
        filter: 'url(#soft-edge)',
      }));
      return layers.spotlight.appendChild(g);
    }
    case 'text':
    case 'label': {
      const el = placed(document.createElement('div'), frame, item);
      el.className = 'word';
      el.textContent = String(item.text ?? '');
      return layers.words.appendChild(el);
    }
    case 'note': {
      const el = placed(document.createElement('div'), frame, item);
      el.className = 'note';
      el.textContent = String(item.text ?? '');
      return layers.paper.appendChild(el);
    }
    default:
      return null;
  }
}

export function clearLayers(layers) {
  layers.ink.replaceChildren();
  layers.words.replaceChildren();
  layers.paper.replaceChildren();
  for (const el of [...layers.spotlight.children]) if (el.tagName.toLowerCase() !== 'defs') el.remove();
  layers.caption.textContent = '';
}
