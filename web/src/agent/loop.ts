// The agent loop of the bar page: plugs the island's and the bar's agent
// actions into turns and jobs, hears the events that change them, keeps the
// island's jobs and cards in step, and says what is missing when the agent
// tool cannot answer. Started by startBar; the answer stops it all.

import { batch, effect, signal, untracked } from '@preact/signals';
import { errorText, listenAll, type Unlisten } from '../bridge';
import { t } from '../state/i18n';
import { assistant, dropCard, setJobs, showCard, type IslandCard, type IslandJob } from '../state/assistant';
import { plugActivity } from '../state/status';
import { plugLoops } from '../state/loops';
import { useAgentPort } from '../voice/agent';
import {
  tool,
  problemOf,
  refreshTool,
  readStatus,
  startTool,
  syncConnectors,
  signInToAgent,
  applyStoredApiKey,
  missingWords,
  openToolFolder,
  TOOL_CARD,
  type Problem,
} from './tool';
import { answerJobCard, islandJobs, jobCards, jobs, NOT_RUNNING, revealOutput, stopJob, watchJobs, type JobWatch } from './jobs';
import { answerTurnApproval, cardTexts, live, notice, sendTurn, setTurnHost, stopTurn, turnBusy, turnJob } from './turns';
import { enterPrivacy, onTimerCapture, readAmbient, readTracker } from './screen';
import { noticeText, onTakeback, overlayCleared } from './desktop';
import { privacy } from '../state/privacy';
import { shown } from '../state/window';

export { TOOL_CARD } from './tool';
export const SIGN_IN_CARD = 'agent-sign-in';

// The card for what keeps the agent from answering; a missing tool's card
// offers its folder and keeps the technical text behind "Details".
export function problemCard(p: Problem, details = false): IslandCard | null {
  const card = (title: string, body: string, extra: IslandCard['actions'] = []): IslandCard => ({
    id: TOOL_CARD,
    kind: 'notice',
    title,
    body,
    actions: [
      ...extra,
      // Four buttons fit the island's card only with the short words.
      { id: 'retry', label: t.value(extra.length ? 'agent:tool.retryShort' : 'agent:tool.retry'), style: extra.length ? 'secondary' : 'primary' },
      { id: 'dismiss', label: t.value(extra.length ? 'agent:tool.dismissShort' : 'agent:tool.dismiss'), style: 'secondary' },
    ],
  });
  switch (p.kind) {
    case 'no-address':
    case 'missing': {
      const words = missingWords(p);
      const extra: IslandCard['actions'] = [];
      if (p.folder) extra.push({ id: 'folder', label: t.value('agent:tool.openFolder'), style: 'primary' });
      extra.push({ id: 'details', label: t.value('agent:tool.details'), style: 'secondary' });
      return card(words.title, details ? `${words.body}\n\n${words.detail}` : words.body, extra);
    }
    case 'failed':
      return card(t.value('agent:tool.failedTitle'), p.detail || t.value('agent:tool.failedBody'));
    case 'unreachable':
      return card(t.value('agent:tool.unreachableTitle'), p.detail);
    case 'busy':
      return null;
  }
}

const SIGN_IN_WORDS = /sign(ed)?[ -]?in|log(ged)?[ -]?in|unauthori[sz]ed|\b401\b|not authenticated/i;

function sameJobs(a: IslandJob[], b: IslandJob[]): boolean {
  return a.length === b.length && JSON.stringify(a) === JSON.stringify(b);
}

export function startAgentLoop(): () => void {
  let running = true;
  let watch: JobWatch | null = null;
  let dismissed: string | null = null;
  const details = signal(false);
  const wanted = () => running && (shown.value || turnBusy());

  const showProblem = () => {
    const p = problemOf(tool.peek());
    const card = p && problemCard(p, details.peek());
    if (!card) {
      dropCard(TOOL_CARD);
      return;
    }
    // The same problem dismissed stays away, whatever language it is worded in.
    const key = JSON.stringify(p);
    if (key === dismissed) return;
    showCard(card, (action) => {
      if (action === 'dismiss') {
        dismissed = key;
        dropCard(TOOL_CARD);
        return;
      }
      if (action === 'details') {
        details.value = !details.peek();
        return;
      }
      if (action === 'folder' && p && 'folder' in p && p.folder) {
        void openToolFolder(p.folder).then((failure) => failure && notice(t.value('agent:tool.folderFailed', { why: failure })));
        return;
      }
      dropCard(TOOL_CARD);
      void startTool().then(() => showProblem());
    });
  };
  // A card on show is worded again in a new language and when its details
  // open or close.
  const stopRewording = effect(() => {
    void t.value;
    void details.value;
    untracked(() => {
      if (assistant.peek().cards.some((c) => c.id === TOOL_CARD)) showProblem();
    });
  });

  const offerSignIn = (error: string) => {
    if (!SIGN_IN_WORDS.test(error)) return;
    showCard(
      {
        id: SIGN_IN_CARD,
        kind: 'notice',
        title: t.value('agent:tool.signInTitle'),
        body: t.value('agent:tool.signInBody'),
        actions: [
          { id: 'signin', label: t.value('agent:tool.signIn'), style: 'primary' },
          { id: 'dismiss', label: t.value('agent:tool.dismiss'), style: 'secondary' },
        ],
      },
      (action) => {
        dropCard(SIGN_IN_CARD);
        if (action === 'signin') void signInToAgent();
      },
    );
  };

  setTurnHost({
    privacy: () => privacy.value,
    toolProblem: showProblem,
    showApproval: (id, card) =>
      showCard(card, (decision) => {
        void answerTurnApproval(id, decision).then((failure) => failure && notice(failure));
      }),
    dropApproval: dropCard,
  });

  const startWatch = () => {
    if (watch) return;
    const w = watchJobs(cardTexts);
    watch = w;
    void w.ready.then((failure) => {
      if (!failure) return;
      notice(t.value('agent:job.watchFailed', { why: failure }));
      if (watch === w) watch = null;
    });
  };

  const refresh = async () => {
    const s = await refreshTool(wanted);
    if (!running) return;
    showProblem();
    if (s.status === 'running') startWatch();
    void readAmbient();
    void readTracker();
  };

  const answerCard = (cardId: string, actionId: string) => {
    void answerJobCard(cardId, actionId).then((failure) => {
      if (failure) notice(failure === NOT_RUNNING ? t.value('agent:tool.notRunning') : failure);
    });
  };

  const unplug = plugLoops({
    submit({ text, replyTo }) {
      void sendTurn(text, replyTo ? { replyTo } : {}).then((r) => r.error && offerSignIn(r.error));
    },
    card: answerCard,
    stop(jobId) {
      if (jobId.startsWith('turn-')) {
        void stopTurn();
        return;
      }
      void stopJob(jobId).then((failure) => {
        if (failure) notice(failure === NOT_RUNNING ? t.value('agent:tool.notRunning') : failure);
      });
    },
    openJob(jobId) {
      const job = jobs.value.find((j) => j.runId === jobId);
      const path = job?.outputs[0];
      if (!path) {
        notice(t.value('agent:job.nothingToShow'), false);
        return;
      }
      void revealOutput(path).then((failure) => failure && notice(failure));
    },
  });

  // Heard requests from the voice loop: the same turns, recalled from and
  // stored in the voice memory by that loop.
  const unport = useAgentPort({
    send: (text, replyTo) => sendTurn(text, replyTo ? { spoken: true, replyTo } : { spoken: true }),
    busy: turnBusy,
  });

  const events: Unlisten = listenAll({
    'bar:show': () => void refresh(),
    'bar:privacy-mode': (on) => {
      if (on) void enterPrivacy();
    },
    'voice:cancel-job': () => void stopTurn(),
    'screenshot-timer://capture': (shot) => onTimerCapture(shot.data, privacy.value),
    'cursor-control://takeback': onTakeback,
    'visual-overlay://cleared': () => {
      if (overlayCleared()) notice(t.value('agent:drive.cleared'), false);
    },
    'visual-overlay://notice': (n) => {
      const said = noticeText(n);
      if (said) notice(said, false);
    },
    'hexarn-restarted': () => void readStatus().then(showProblem),
  });

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && turnBusy()) void stopTurn();
  };
  addEventListener('keydown', onKey);

  // The island's rows: the turn first, then the background jobs.
  const stopJobs = effect(() => {
    const rows = [...(turnJob.value ? [turnJob.value] : []), ...islandJobs(jobs.value)];
    untracked(() => {
      if (!sameJobs(rows, assistant.value.jobs)) setJobs(rows);
    });
  });

  // Cards the jobs raised, shown and dropped as they come and go.
  let shownJobCards = new Set<string>();
  const stopCards = effect(() => {
    const now = jobCards.value;
    const ids = new Set(now.map((c) => c.card.id));
    untracked(() =>
      batch(() => {
        for (const id of shownJobCards) if (!ids.has(id)) dropCard(id);
        for (const c of now) if (!shownJobCards.has(c.card.id)) showCard(c.card, (action) => answerCard(c.card.id, action));
      }),
    );
    shownJobCards = ids;
  });

  // While the tool downloads or starts, the status says so.
  const stopBusy = plugActivity('tool', () => {
    const p = problemOf(tool.value);
    return p?.kind === 'busy' ? { status: 'working', label: t.value(`agent:tool.${p.status}`) } : null;
  });

  void syncConnectors().then((failure) => failure && notice(t.value('agent:tool.connectorsFailed', { why: failure })));
  void applyStoredApiKey().catch((e: unknown) => notice(t.value('agent:tool.apiKeyFailed', { why: errorText(e) })));
  void refresh();

  return () => {
    running = false;
    unplug();
    unport();
    events();
    removeEventListener('keydown', onKey);
    stopJobs();
    stopCards();
    stopBusy();
    stopRewording();
    watch?.stop();
    watch = null;
  };
}
