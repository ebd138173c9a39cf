// The agent tool in the popover: whether it answers and, when not, why and
// the one thing to do; its sign-in and the browser link.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../../state/i18n';
import {
  chromeLink,
  missingWords,
  openToolFolder,
  problemOf,
  readPort,
  refreshRelay,
  relay,
  signInState,
  signInToAgent,
  startTool,
  tool,
} from '../tool';
import { notice } from '../turns';

function Relay() {
  const r = relay.value;
  if (!r) return null;
  const said =
    r.state === 'serving'
      ? r.connected
        ? t.value('agent:relay.connected', { count: r.tabCount })
        : t.value('agent:relay.notLinked')
      : (r.message ?? t.value(`agent:relay.${r.state}`));
  const link = (step: 'install' | 'pair' | 'copy') => void chromeLink(step).then((f) => f && notice(f));
  return (
    <div class="agent-relay">
      <span class={`agent-relay-state relay-${r.state}`}>{said}</span>
      {!(r.state === 'serving' && r.connected) && (
        <span class="agent-relay-actions">
          <button type="button" class="secondary" onClick={() => link('install')}>
            {t.value('agent:relay.install')}
          </button>
          <button type="button" class="secondary" onClick={() => link('pair')}>
            {t.value('agent:relay.pair')}
          </button>
          <button type="button" class="secondary" onClick={() => link('copy')}>
            {t.value('agent:relay.copy')}
          </button>
        </span>
      )}
    </div>
  );
}

export function AgentPanel() {
  const s = tool.value;
  const p = problemOf(s);
  const sign = signInState.value;
  const [busy, setBusy] = useState(false);
  // The port and the browser link as they are now, each time the popover
  // opens.
  useEffect(() => {
    if (tool.peek().status !== 'running') return;
    void readPort();
    void refreshRelay();
  }, []);
  const retry = async () => {
    setBusy(true);
    await startTool();
    setBusy(false);
  };
  const [folderFailure, setFolderFailure] = useState<string | null>(null);
  const openFolder = async (folder: string) => setFolderFailure(await openToolFolder(folder));
  let line: string;
  let detail: string | null = null;
  // A missing tool: where it goes, and the technical text behind "Details".
  let missing: { folder: string | null; technical: string } | null = null;
  if (!p) {
    line =
      s.status === 'running'
        ? s.port
          ? t.value('agent:tool.runningPort', { port: s.port })
          : t.value('agent:tool.running')
        : s.status === 'unknown'
          ? t.value('agent:tool.checking')
          : t.value('agent:tool.stopped');
  } else if (p.kind === 'busy') {
    line = t.value(`agent:tool.${p.status}`);
  } else if (p.kind === 'no-address' || p.kind === 'missing') {
    const words = missingWords(p);
    line = words.title;
    detail = words.body;
    missing = { folder: p.folder, technical: words.detail };
  } else {
    line = t.value(p.kind === 'failed' ? 'agent:tool.failedTitle' : 'agent:tool.unreachableTitle');
    detail = p.detail;
  }
  const bad = p !== null && p.kind !== 'busy';
  return (
    <section class={`agent-panel${bad ? ' problem' : ''}`} aria-label={t.value('agent:tool.title')}>
      <div class="agent-line" role={bad ? 'alert' : 'status'}>
        <span class={`agent-dot agent-${s.status}`} aria-hidden="true" />
        <span class="agent-text">{line}</span>
        {(bad || s.status === 'stopped') && (
          <button type="button" class="primary" disabled={busy} onClick={() => void retry()}>
            {t.value('agent:tool.retry')}
          </button>
        )}
        <button type="button" class="secondary" disabled={sign.busy} onClick={() => void signInToAgent()}>
          {sign.busy ? t.value('agent:tool.signingIn') : t.value('agent:tool.signIn')}
        </button>
      </div>
      {detail && <p class="agent-detail">{detail}</p>}
      {missing && (
        <div class="agent-missing">
          {missing.folder && (
            <button type="button" class="primary" onClick={() => void openFolder(missing.folder ?? '')}>
              {t.value('agent:tool.openFolder')}
            </button>
          )}
          {folderFailure && (
            <p class="agent-detail failed" role="alert">
              {t.value('agent:tool.folderFailed', { why: folderFailure })}
            </p>
          )}
          <details class="agent-details">
            <summary>{t.value('agent:tool.details')}</summary>
            <p class="agent-detail">{missing.technical}</p>
          </details>
        </div>
      )}
      {sign.message && <p class={`agent-detail${sign.ok ? '' : ' failed'}`}>{sign.message}</p>}
      {s.status === 'running' && <Relay />}
    </section>
  );
}
