// Where the assistant's loops plug in. The bar page hands every island action
// and every request typed in the bar to these hooks; the voice loop and the
// agent loop replace the defaults with `plugLoops`, which until then say in
// words that the part is not connected, never silently.

import { t } from './i18n';
import { signal } from '@preact/signals';
import { addTurn, dropCard, showCard } from './assistant';
import { updatePreferences } from './preferences';
import { plugActivity } from './status';

export interface Request {
  text: string;
  replyTo?: string;
  // Real paths of files the person attached (dropped on the bar).
  attachments?: string[];
}

export interface Loops {
  // A request typed in the island or the bar (agent loop).
  submit(request: Request): void;
  // The hands-free voice switch (voice loop).
  voice(): void;
  // A switch of the island's settings panel ("speakReplies"; voice loop).
  setting(key: string, value: boolean): void;
  // A card's button, for cards the page did not raise itself (agent loop).
  card(cardId: string, actionId: string): void;
  // A running job's stop button (agent loop).
  stop(jobId: string): void;
  // A finished job's open button (agent loop).
  openJob(jobId: string): void;
  // The island opened or closed.
  expanded(value: boolean): void;
}

// What the bar page does when the person needs to fix something: the bar
// page sets this to open its first-run view.
export const fixers = {
  openSetup: (): void => {},
};

const MISSING_AGENT = 'missing-agent';
const MISSING_VOICE = 'missing-voice';

// The part that is not connected, while its card shows: the status line says
// what is wrong, the card what to do.
const missing = signal<{ cardId: string; title: string } | null>(null);
plugActivity('setup', () => {
  const m = missing.value;
  return m ? { status: 'needs_you', label: m.title, summary: m.title } : null;
});

function notConnected(cardId: string, title: string, body: string): void {
  missing.value = { cardId, title };
  showCard({ id: cardId, kind: 'notice', title, body, actions: [
    { id: 'setup', label: t.value('island.setUp'), style: 'primary' },
    { id: 'dismiss', label: t.value('island.dismiss'), style: 'secondary' },
  ] }, (action) => {
    dropCard(cardId);
    if (missing.value?.cardId === cardId) missing.value = null;
    if (action === 'setup') fixers.openSetup();
  });
}

export const DEFAULT_LOOPS: Loops = {
  submit(request) {
    const body = t.value('island.agentMissingBody');
    addTurn({ role: 'notice', text: body, replyTo: request.replyTo });
    notConnected(MISSING_AGENT, t.value('island.agentMissing'), body);
  },
  voice() {
    notConnected(MISSING_VOICE, t.value('island.voiceMissing'), t.value('island.voiceMissingBody'));
  },
  // Spoken replies are the person's choice even before the voice loop runs.
  setting(key, value) {
    if (key === 'speakReplies') updatePreferences((p) => ({ ...p, speech: { ...p.speech, speakReplies: value } }));
  },
  card() {},
  stop() {},
  openJob() {},
  expanded() {},
};

let active: Loops = { ...DEFAULT_LOOPS };

export function loops(): Loops {
  return active;
}

// Replaces some hooks; the answer puts the previous ones back.
export function plugLoops(hooks: Partial<Loops>): () => void {
  const before = active;
  active = { ...active, ...hooks };
  return () => {
    active = { ...active, ...Object.fromEntries(Object.keys(hooks).map((k) => [k, before[k as keyof Loops]])) };
  };
}
