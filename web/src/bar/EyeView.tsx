// The tall eye view: the assistant's face large, its status, and what goes
// with the next request when it is asked to look at the screen.

import { t } from '../state/i18n';
import { lookAtScreen, pending, PRIVACY } from '../agent/screen';
import { Eyes } from './Eyes';
import { statusText } from './Collapsed';
import { setForm } from './intents';
import { privacy } from '../state/privacy';
import { showError } from '../state/notice';

export function EyeView() {
  const off = privacy.value;
  const attached = pending.value.filter((p) => p.kind === 'screen').length;
  const look = () =>
    void lookAtScreen(off).then((o) => {
      for (const f of o.failures) showError(f === PRIVACY ? t.value('agent:screen.privacy') : t.value('agent:screen.failed', { why: f }));
    });
  return (
    <section class="eye-view" aria-label={t.value('bar.eyeView')}>
      <Eyes size={120} />
      <p class="eye-status" role="status" aria-live="polite">
        {statusText()}
      </p>
      <p class="eye-seen">{off ? t.value('agent:screen.privacy') : attached ? t.value('bar.eyeAttached') : t.value('bar.eyeNothing')}</p>
      <div class="eye-actions">
        <button type="button" class="primary" disabled={off} onClick={look}>
          {t.value('agent:screen.look')}
        </button>
        <button type="button" class="secondary" onClick={() => void setForm('collapsed')}>
          {t.value('bar.collapse')}
        </button>
      </div>
    </section>
  );
}
