// Where the assistant's loops plug in. The bar page hands every island action
// and every request typed in the bar to these hooks; the voice loop and the
// agent loop replace the defaults with `plugLoops`, which until then say in
// words that the part is not connected, never silently.

import { t } from './i18n';
import { addTurn, assistant, dropCard, setAssistant, showCard } from './assistant';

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

function notConnected(cardId: string, title: string, body: string): void {
  // The card says what to do; the status line only what is wrong.
  setAssistant({ status: 'needs_you', label: title, summary: title });
  showCard({ id: cardId, kind: 'notice', title, body, actions: [
    { id: 'setup', label: t.value('island.setUp'), style: 'primary' },
    { id: 'dismiss', label: t.value('island.dismiss'), style: 'secondary' },
  ] }, (action) => {
    dropCard(cardId);
    if (!assistant.value.cards.length) setAssistant({ status: 'idle', label: undefined, summary: undefined });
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
  setting() {},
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
