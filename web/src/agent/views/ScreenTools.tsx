// What the agent may see: the screen or the recent activity for the next
// request, the screenshot timer, the tracker and the background capture.
// With privacy on each of them says why it does nothing.

import { t } from '../../state/i18n';
import {
  ambient,
  detach,
  lookAtScreen,
  openPermission,
  pending,
  PRIVACY,
  setAmbient,
  setTracker,
  shareActivity,
  startTimer,
  stopTimer,
  timer,
  tracker,
} from '../screen';
import { notice } from '../turns';
import { privacy } from '../../state/privacy';
import { Switch } from '../../ui/Switch';

function said(failure: string | null): void {
  if (!failure) return;
  notice(failure === PRIVACY ? t.value('agent:screen.privacy') : t.value('agent:screen.failed', { why: failure }));
}

export function ScreenTools() {
  const off = privacy.value;
  const a = ambient.value;
  const attached = pending.value;
  const look = () =>
    void lookAtScreen(off).then((o) => {
      for (const f of o.failures) said(f);
    });
  const recent = () =>
    void shareActivity(off).then((o) => {
      for (const f of o.failures) said(f);
    });
  return (
    <section class="screen-tools" aria-labelledby="screen-tools-title">
      <h2 id="screen-tools-title">{t.value('agent:screen.title')}</h2>
      {off && <p class="screen-privacy">{t.value('agent:screen.privacy')}</p>}
      <div class="screen-actions">
        <button type="button" class="secondary" disabled={off} onClick={look}>
          {t.value('agent:screen.look')}
        </button>
        <button type="button" class="secondary" disabled={off} onClick={recent}>
          {t.value('agent:screen.recent')}
        </button>
        <button type="button" class="secondary" onClick={() => void openPermission('screen_recording').then(said)}>
          {t.value('agent:screen.permission')}
        </button>
      </div>
      {attached.length > 0 && (
        <ul class="screen-attached" aria-label={t.value('agent:screen.attached')}>
          {attached.map((p) => (
            <li key={p.id} class="attachment">
              <span>{t.value(`agent:screen.kind.${p.kind}`)}</span>
              <button type="button" class="icon small" onClick={() => detach(p.id)} aria-label={t.value('agent:screen.remove')}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <ul class="screen-switches">
        <Switch
          label={timer.value.running ? t.value('agent:screen.timerOn', { secs: timer.value.intervalSecs }) : t.value('agent:screen.timer')}
          on={timer.value.running}
          disabled={off && !timer.value.running}
          onToggle={() => void (timer.value.running ? stopTimer() : startTimer(off)).then(said)}
        />
        <Switch
          label={t.value('agent:screen.tracker')}
          on={tracker.value === true}
          disabled={(off && tracker.value !== true) || tracker.value === null}
          onToggle={() => void setTracker(!tracker.value, off).then(said)}
        />
        {a && (
          <>
            <Switch
              label={t.value('agent:screen.ambientShots')}
              on={a.settings.screenshotEnabled}
              onToggle={() => void setAmbient({ screenshotEnabled: !a.settings.screenshotEnabled }).then(said)}
            />
            <Switch
              label={t.value('agent:screen.ambientText')}
              on={a.settings.ocrEnabled}
              onToggle={() => void setAmbient({ ocrEnabled: !a.settings.ocrEnabled }).then(said)}
            />
          </>
        )}
      </ul>
    </section>
  );
}
