// The overlay page: draws what the native side sends for this display. It
// subscribes to its events first and only then reports ready, and reports
// idle (with the latest sequence it heard) only once nothing is left to show.

import './overlay.css';
import { hasBridge, invoke, listenAll, NO_BRIDGE } from '../../src/bridge';
import type { EventPayloads } from '../../src/bridge';
import { clearLayers, drawMark, type Frame, type Layers } from './figure';

interface DisplayInfo {
  displayId: number;
  isPrimary: boolean;
  frame: Frame;
}

declare global {
  interface Window {
    __TALVEX_OVERLAY__?: DisplayInfo;
  }
}

// Without the initialisation script: display 0, primary, the page's own size.
let display: DisplayInfo = window.__TALVEX_OVERLAY__ ?? {
  displayId: 0,
  isPrimary: true,
  frame: { x: 0, y: 0, width: innerWidth, height: innerHeight },
};

const byId = <T extends Element>(id: string) => document.getElementById(id) as unknown as T;
const layers: Layers = {
  spotlight: byId('spotlight'),
  ink: byId('ink'),
  trail: byId('trail'),
  words: byId('words'),
  paper: byId('paper'),
  caption: byId('caption'),
  status: byId('status'),
};

// The overlay only reports; a failed report changes nothing on screen.
const quietly = (p: Promise<unknown>) => void p.catch(() => {});

let latestSeq = 0;
let drawn = 0; // marks on the page
let claimed = '[]'; // the rectangles last claimed
const cards = new Set<Element>();

function hear(seq: unknown): void {
  if (typeof seq === 'number' && seq > latestSeq) latestSeq = seq;
}

function somethingShown(): boolean {
  return drawn > 0 || layers.status.textContent !== '' || layers.trail.childElementCount > 0;
}

// The cards take the mouse while shown; everything else lets it through.
function claimCards(): void {
  const rects = [...cards].map((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const text = JSON.stringify(rects);
  if (text === claimed) return;
  claimed = text;
  quietly(invoke('visual_overlay_set_interactive', { rects }));
}

function settle(): void {
  claimCards();
  if (!somethingShown()) quietly(invoke('visual_overlay_idle', { seq: latestSeq }));
}

function closeCard(el: Element): void {
  if (!cards.delete(el)) return;
  el.remove();
  drawn -= 1;
  settle();
}

// Every drawing gone, on every display: the native side forgets them (so a
// reloaded page does not bring them back) and tells each page to clear.
function clearEverything(): void {
  invoke('visual_overlay_clear').catch(() => onClear({ seq: latestSeq }));
}

const cardActions = { close: closeCard, clearAll: clearEverything };

function onDraw({ seq, batch }: EventPayloads['visual-overlay://draw']): void {
  hear(seq);
  const marks = batch && typeof batch === 'object' && !Array.isArray(batch) && Array.isArray(batch.marks) ? batch.marks : [];
  let unplaced = 0;
  for (const mark of marks) {
    const done = drawMark(layers, display.frame, mark, cardActions);
    if (!done) {
      unplaced += 1;
      continue;
    }
    drawn += 1;
    if (done.card) cards.add(done.element);
  }
  if (unplaced && unplaced === marks.length) {
    quietly(invoke('visual_overlay_notify', { notice: { kind: 'unsupported', count: unplaced } }));
  }
  settle();
}

function onClear(payload: EventPayloads['visual-overlay://clear']): void {
  hear(payload?.seq);
  clearLayers(layers);
  layers.trail.replaceChildren();
  cards.clear();
  drawn = 0;
  settle();
}

function onCommand(c: EventPayloads['visual-overlay://command']): void {
  if (!c || typeof c !== 'object' || Array.isArray(c) || c.type !== 'status') return;
  hear(c.seq);
  layers.status.textContent = typeof c.text === 'string' ? c.text : '';
  settle();
}

function onTrail(t: EventPayloads['visual-overlay://trail']): void {
  const pts = Array.isArray(t.points) ? t.points : [];
  layers.trail.replaceChildren();
  for (let i = 1; i < pts.length; i++) {
    drawMark({ ...layers, ink: layers.trail }, display.frame, { kind: 'line', points: [pts[i - 1], pts[i]] });
  }
  settle();
}

function start(): void {
  if (!hasBridge()) {
    layers.status.textContent = NO_BRIDGE;
    return;
  }
  listenAll({
    'visual-overlay://draw': onDraw,
    'visual-overlay://clear': onClear,
    'visual-overlay://command': onCommand,
    'visual-overlay://frame': (frame) => {
      display = frame;
    },
    'visual-overlay://pointer': (p) => {
      document.documentElement.dataset.pointerDown = p.down ? 'true' : 'false';
    },
    'visual-overlay://trail': onTrail,
  });
  // Escape here too: the shell's own Escape is not always registered, and
  // this window has the keys once a card was clicked.
  addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && drawn > 0) clearEverything();
  });
  quietly(invoke('visual_overlay_ready'));
}

start();
