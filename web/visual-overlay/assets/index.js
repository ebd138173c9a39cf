// The overlay page: draws what the native side sends for this display.
// It subscribes to all of its events first and only then reports ready.

import { clearLayers, drawFigure } from './figure.js';

const EVENTS = ['draw', 'clear', 'command', 'frame', 'pointer', 'trail'].map((e) => `visual-overlay://${e}`);

const api = (() => {
  const a = globalThis.__TALVEX__;
  return a && typeof a.invoke === 'function' && typeof a.listen === 'function' ? a : null;
})();

// Without the initialisation script: display 0, primary, the page's own size.
let display = globalThis.__TALVEX_OVERLAY__ ?? {
  displayId: 0, isPrimary: true, frame: { x: 0, y: 0, width: innerWidth, height: innerHeight },
};

const layers = Object.fromEntries(
  ['spotlight', 'ink', 'words', 'paper', 'caption', 'status'].map((id) => [id, document.getElementById(id)]));

const payloadOf = (event) => (event && typeof event === 'object' && 'payload' in event ? event.payload : event);

function forThisDisplay(item) {
  return item?.displayId === undefined || item.displayId === null || item.displayId === display.displayId;
}

function call(cmd, args) {
  return api ? Promise.resolve(api.invoke(cmd, args)).catch(() => {}) : Promise.resolve();
}

function onDraw(event) {
  const payload = payloadOf(event) ?? {};
  const items = Array.isArray(payload) ? payload : payload.items ?? payload.shapes ?? [payload];
  let drawn = 0;
  for (const item of items) {
    if (forThisDisplay(item) && drawFigure(layers, display.frame, item)) drawn++;
  }
  if (typeof payload.caption === 'string') layers.caption.textContent = payload.caption;
  if (drawn === 0 && items.length) call('visual_overlay_notify', { notice: { kind: 'unsupported', count: items.length } });
  if (payload.seq !== undefined) call('visual_overlay_idle', { seq: payload.seq });
}

function onCommand(event) {
  const c = payloadOf(event) ?? {};
  if (c.caption !== undefined) layers.caption.textContent = String(c.caption ?? '');
  if (c.command === 'clear' || c.kind === 'clear') clearLayers(layers);
}

function onPointer(event) {
  const p = payloadOf(event) ?? {};
  if (!forThisDisplay(p)) return;
  drawFigure(layers, display.frame, { kind: 'circle', x: (p.x ?? 0) - 6, y: (p.y ?? 0) - 6, width: 12, height: 12 });
}

function onTrail(event) {
  const t = payloadOf(event) ?? {};
  const pts = Array.isArray(t.points) ? t.points : [];
  for (let i = 1; i < pts.length; i++) {
    drawFigure(layers, display.frame, { kind: 'line', x: pts[i - 1].x, y: pts[i - 1].y, x2: pts[i].x, y2: pts[i].y });
  }
}

async function start() {
  if (!api) {
    layers.status.textContent = 'no native bridge';
    return;
  }
  const handlers = {
    'visual-overlay://draw': onDraw,
    'visual-overlay://clear': () => clearLayers(layers),
    'visual-overlay://command': onCommand,
    'visual-overlay://frame': (e) => { display = payloadOf(e) ?? display; },
    'visual-overlay://pointer': onPointer,
    'visual-overlay://trail': onTrail,
  };
  await Promise.all(EVENTS.map((name) => api.listen(name, handlers[name])));
  await call('visual_overlay_ready', {});
}

start();
