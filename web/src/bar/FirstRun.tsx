// First run: what the assistant is, what it can do on this machine, and each
// thing it needs with its state and the one action that fixes it.

import { useEffect } from 'preact/hooks';
import { t } from '../state/i18n';
import { setForm } from './intents';
import { checkNeeds, fix, markFirstRunDone, needs, type FixAction, type Need } from './firstRun';
import { Icon } from '../ui/Icon';
import { DownloadLine } from '../voice/views/VoiceViews';

const FIX_LABEL: Record<FixAction, string> = {
  'request-microphone': 'firstRun.fix.requestMic',
  'open-sound-settings': 'firstRun.fix.soundSettings',
  'download-model': 'firstRun.fix.download',
  'start-agent': 'firstRun.fix.startAgent',
  'open-agent-folder': 'agent:tool.openFolder',
};

const CAN_DO = ['ask', 'voice', 'dictate', 'see', 'remember'] as const;
export type CanDo = (typeof CAN_DO)[number];

function NeedRow({ need }: { need: Need }) {
  const busy = need.state === 'checking' || need.state === 'working';
  return (
    <li class={`need need-${need.state}`} aria-busy={busy}>
      <span class="need-mark" aria-hidden="true">
        {need.state === 'ready' ? <Icon name="check" size={16} /> : busy ? <span class="spinner" /> : <Icon name="alert" size={16} />}
      </span>
      <span class="need-text">
        <span class="need-name">{t.value(`firstRun.need.${need.id}`)}</span>
        <span class="need-detail">{t.value(need.detail, need.values)}</span>
        {need.hint && <span class="need-detail">{t.value(need.hint.key, need.hint.values)}</span>}
        {need.error && <span class="need-error" role="alert">{need.error}</span>}
        {need.technical && (
          <details class="need-details">
            <summary>{t.value('agent:tool.details')}</summary>
            <span class="need-error">{need.technical}</span>
          </details>
        )}
        {need.id === 'speech' && need.state === 'working' && <DownloadLine />}
      </span>
      {need.fix && !busy && (
        <button type="button" class="secondary" onClick={() => void fix(need.fix!)}>
          {t.value(FIX_LABEL[need.fix])}
        </button>
      )}
    </li>
  );
}

export function FirstRun() {
  useEffect(() => {
    void checkNeeds();
  }, []);
  const all = needs.value;
  const finish = () => {
    markFirstRunDone();
    void setForm('collapsed');
  };
  return (
    <section class="first-run" aria-labelledby="first-run-title">
      <h1 id="first-run-title">{t.value('firstRun.title')}</h1>
      <p>{t.value('firstRun.what')}</p>
      <h2>{t.value('firstRun.canDo')}</h2>
      <ul class="can-do">
        {CAN_DO.map((k) => (
          <li key={k}>{t.value(`firstRun.can.${k}`)}</li>
        ))}
      </ul>
      <h2>{t.value('firstRun.needs')}</h2>
      <ul class="needs">
        <NeedRow need={all.microphone} />
        <NeedRow need={all.speech} />
        <NeedRow need={all.agent} />
      </ul>
      <div class="first-run-actions">
        <button type="button" class="secondary" onClick={() => void checkNeeds()}>
          {t.value('firstRun.checkAgain')}
        </button>
        <button type="button" class="primary" onClick={finish}>
          {t.value('firstRun.done')}
        </button>
      </div>
    </section>
  );
}
