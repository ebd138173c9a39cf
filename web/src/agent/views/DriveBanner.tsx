// While the agent uses the mouse and keyboard, or has drawn on the screen:
// what is going on and how to take over.

import { t } from '../../state/i18n';
import { clearDrawings, drawingsShown, drive, handBack, takeBack } from '../desktop';
import { notice } from '../turns';

export function DriveBanner() {
  const d = drive.value;
  const drawn = drawingsShown.value;
  if (!d.state && !drawn) return null;
  const after = (f: string | null) => f && notice(f);
  return (
    <section class={`drive-banner${d.state ? ` drive-${d.state}` : ''}`} role="status" aria-live="polite">
      {d.state === 'driving' && (
        <div class="drive-line">
          <span>{t.value('agent:drive.driving')}</span>
          <button type="button" class="primary" onClick={() => void takeBack().then(after)}>
            {t.value('agent:drive.takeBack')}
          </button>
        </div>
      )}
      {d.state === 'paused' && (
        <div class="drive-line">
          <span>{t.value('agent:drive.paused')}</span>
          <button type="button" class="secondary" onClick={() => void handBack().then(after)}>
            {t.value('agent:drive.handBack')}
          </button>
        </div>
      )}
      {drawn && (
        <div class="drive-line">
          <span>{t.value('agent:drive.drawn')}</span>
          <button type="button" class="secondary" onClick={() => void clearDrawings().then(after)}>
            {t.value('agent:drive.clear')}
          </button>
        </div>
      )}
    </section>
  );
}
