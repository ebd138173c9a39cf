// The overlay page: draws what the native side sends for this display. It
// subscribes to its events first and only then reports ready, and reports
// idle (with the latest sequence it heard) only once nothing is left to show.

import { clearLayers, drawMark } from './figure.js';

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
  ['spotlight', 'ink', 'words', 'paper', 'caption', 'status', 'trail'].map((id) => [id, document.getElementById(id)]));

const payloadOf = (event) => (event && typeof event === 'object' && 'payload' in event ? event.payload : event);
const call = (cmd, args) => (api ? Promise.resolve(api.invoke(cmd, args)).catch(() => {}) : Promise.resolve());

let latestSeq = 0;
let drawn = 0;           // marks on the page
let claimed = '[]';      // the rectangles last claimed
const cards = new Set();

function hear(seq) {
  if (typeof seq === 'number' && seq > latestSeq) latestSeq = seq;
}

function somethingShown() {
  return drawn > 0 || layers.status.textContent !== '' || layers.trail.childElementCount > 0;
}

// The cards take the mouse while shown; everything else lets it through.
function claimCards() {
  const rects = [...cards].map((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const text = JSON.stringify(rects);
  if (text === claimed) return;
  claimed = text;
  call('visual_overlay_set_interactive', { rects });
}

function settle() {
  claimCards();
  if (!somethingShown()) call('visual_overlay_idle', { seq: latestSeq });
}

function closeCard(el) {
  if (!cards.delete(el)) return;
  el.remove();
  drawn -= 1;
  settle();
}

function onDraw(event) {
  const { seq, batch } = payloadOf(event) ?? {};
  hear(seq);
  const marks = Array.isArray(batch?.marks) ? batch.marks : [];
  let unplaced = 0;
  for (const mark of marks) {
    const done = drawMark(layers, display.frame, mark, closeCard);
    if (!done) {
      unplaced += 1;
      continue;
    }
    drawn += 1;
    if (done.card) cards.add(done.element);
  }
  if (unplaced && unplaced === marks.length) call('visual_overlay_notify', { notice: { kind: 'unsupported', count: unplaced } });
  settle();
}

function onClear(event) {
  hear(payloadOf(event)?.seq);
  clearLayers(layers);
  layers.trail.replaceChildren();
  cards.clear();
  drawn = 0;
  settle();
}

function onCommand(event) {
  const c = payloadOf(event);
  if (c?.type !== 'status') return;
  layers.status.textContent = typeof c.text === 'string' ? c.text : '';
  settle();
}

function onPointer(event) {
  const p = payloadOf(event) ?? {};
  document.documentElement.dataset.pointerDown = p.down ? 'true' : 'false';
}

function onTrail(event) {
  const t = payloadOf(event) ?? {};
  const pts = Array.isArray(t.points) ? t.points : [];
  layers.trail.replaceChildren();
  for (let i = 1; i < pts.length; i++) {
    drawMark({ ...layers, ink: layers.trail }, display.frame, { kind: 'line', points: [pts[i - 1], pts[i]] });
  }
  settle();
}

async function start() {
  if (!api) {
    layers.status.textContent = 'no native bridge';
    return;
  }
  const handlers = {
    'visual-overlay://draw': onDraw,
    'visual-overlay://clear': onClear,
    'visual-overlay://command': onCommand,
    'visual-overlay://frame': (e) => { display = payloadOf(e) ?? display; },
    'visual-overlay://pointer': onPointer,
    'visual-overlay://trail': onTrail,
  };
  await Promise.all(EVENTS.map((name) => api.listen(name, handlers[name])));
  await call('visual_overlay_ready', {});
}

start();
