// Searching the recognised screen text as the person types: each change
// waits a short pause, only the newest question's answer is shown, and a
// blank question clears the results without asking the database.

import { signal, type Signal } from '@preact/signals';
import { errorText, invoke, type FrameHit } from '../bridge';

export const SEARCH_DEBOUNCE_MS = 150;
export const SEARCH_LIMIT = 50;

export interface SearchRange {
  fromMs: number | null;
  toMs: number | null;
}

export interface SearchState {
  query: string;
  range: SearchRange;
  hits: FrameHit[];
  busy: boolean;
  error: string | null;
  // The question the hits answer, and when it was asked (the end of the
  // pause, by the search's clock).
  answered: string;
  askedAt: number;
}

const EMPTY: SearchState = { query: '', range: { fromMs: null, toMs: null }, hits: [], busy: false, error: null, answered: '', askedAt: 0 };

export interface FrameSearch {
  state: Signal<SearchState>;
  setQuery(query: string): void;
  setRange(range: SearchRange): void;
  // Asks now, without the pause (Return).
  flush(): void;
  dispose(): void;
}

export function createFrameSearch(delayMs = SEARCH_DEBOUNCE_MS, now: () => number = () => performance.now()): FrameSearch {
  // `now` must read the clock the view's timing log reads (performance.now).
  const state = signal<SearchState>(EMPTY);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let asked = 0;

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const ask = async () => {
    cancel();
    const { query, range } = state.value;
    const serial = ++asked;
    if (!query.trim()) {
      state.value = { ...state.value, hits: [], busy: false, error: null, answered: query };
      return;
    }
    state.value = { ...state.value, busy: true };
    const started = now();
    try {
      const hits = await invoke('activity_search_frames', { query, fromMs: range.fromMs, toMs: range.toMs, limit: SEARCH_LIMIT });
      if (serial !== asked) return; // a newer question is on its way
      state.value = { ...state.value, hits, busy: false, error: null, answered: query, askedAt: started };
    } catch (e) {
      if (serial !== asked) return;
      state.value = { ...state.value, hits: [], busy: false, error: errorText(e), answered: query, askedAt: started };
    }
  };

  const schedule = () => {
    cancel();
    timer = setTimeout(() => void ask(), delayMs);
  };

  return {
    state,
    setQuery(query) {
      if (query === state.value.query) return;
      state.value = { ...state.value, query };
      schedule();
    },
    setRange(range) {
      state.value = { ...state.value, range };
      if (state.value.query.trim()) schedule();
    },
    flush() {
      void ask();
    },
    dispose() {
      cancel();
      asked++;
    },
  };
}

export interface Piece {
  text: string;
  hit: boolean;
}

function words(query: string): string[] {
  return query
    .replace(/"/g, '')
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => w.toLowerCase());
}

// The text cut to about `room` characters around the first matched word,
// with the matched words marked; the database matches whole words without
// regard to case, the marks are every place a word of the question appears.
export function highlight(text: string, query: string, room = 240): Piece[] {
  const wanted = words(query).sort((a, b) => b.length - a.length);
  const lower = text.toLowerCase();
  let first = -1;
  for (const w of wanted) {
    const at = lower.indexOf(w);
    if (at >= 0 && (first < 0 || at < first)) first = at;
  }
  let start = 0;
  let end = text.length;
  if (text.length > room) {
    start = Math.max(0, (first < 0 ? 0 : first) - Math.floor(room / 3));
    end = Math.min(text.length, start + room);
  }
  const pieces: Piece[] = [];
  const push = (s: string, hit: boolean) => {
    if (!s) return;
    const last = pieces.at(-1);
    if (last && last.hit === hit) last.text += s;
    else pieces.push({ text: s, hit });
  };
  if (start > 0) push('…', false);
  let i = start;
  while (i < end) {
    const w = wanted.find((x) => lower.startsWith(x, i));
    if (w) {
      push(text.slice(i, Math.min(end, i + w.length)), true);
      i += w.length;
    } else {
      push(text[i]!, false);
      i++;
    }
  }
  if (end < text.length) push('…', false);
  return pieces;
}
