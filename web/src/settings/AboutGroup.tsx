// About this copy of the program.

import { useEffect } from 'preact/hooks';
import { t } from '../state/i18n';
import { program } from '../voice/program';
import { Card, Confirm, TaskLine } from '../ui/controls';
import * as about from './about';

export function AboutGroup() {
  useEffect(() => {
    void about.loadAbout();
  }, []);
  const a = about.about.value;
  return (
    <Card title={t.value('settings:about.title')} id="about">
      <dl class="facts">
        <dt>{t.value('settings:about.program')}</dt>
        <dd>{a.device?.appName ?? '…'}</dd>
        <dt>{t.value('settings:about.version')}</dt>
        <dd>{a.device?.appVersion ?? '…'}</dd>
        <dt>{t.value('settings:about.device')}</dt>
        <dd>{a.device ? `${a.device.deviceName} (${about.systemName()})` : '…'}</dd>
        <dt>{t.value('settings:about.deviceId')}</dt>
        <dd>
          <code>{a.device?.deviceId ?? '…'}</code>
        </dd>
      </dl>
      <p class="hint">{t.value('settings:about.updates')}</p>
      {!about.confirmingRestart.value ? (
        <div class="actions">
          <button type="button" class="secondary" onClick={() => (about.confirmingRestart.value = true)}>
            {t.value('settings:about.restart')}
          </button>
        </div>
      ) : (
        <Confirm question={t.value('settings:about.confirmRestart')} yes={t.value('settings:about.restart')} onYes={about.restart} onNo={() => (about.confirmingRestart.value = false)} />
      )}
      <TaskLine task={about.aboutTask} />
    </Card>
  );
}
