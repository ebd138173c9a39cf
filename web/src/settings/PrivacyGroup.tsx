// The privacy and capture group: privacy mode and stealth, ambient capture,
// the desk and the agent's drawings.

import { useEffect, useState } from 'preact/hooks';
import { language, t } from '../state/i18n';
import { Card, Confirm, TaskLine, Toggle } from '../ui/controls';
import * as privacy from './privacy';
import { privacy as privacyOn, stealth } from '../state/privacy';

export function PrivacyGroup() {
  useEffect(() => {
    void privacy.loadPrivacy();
    void privacy.loadAmbient();
    void privacy.loadDesk();
    void privacy.loadDrawings();
  }, []);
  const a = privacy.ambient.value;
  const [chars, setChars] = useState<string | null>(null);
  const timer = privacy.timer.value;
  const tb = privacy.takeback.value;
  return (
    <>
      <Card title={t.value('settings:privacy.title')} id="privacy-modes">
        <Toggle label={t.value('settings:privacy.privacy')} on={privacyOn.value} onChange={privacy.setPrivacy} hint={t.value('settings:privacy.privacyHint')} />
        <Toggle label={t.value('settings:privacy.stealth')} on={stealth.value} onChange={privacy.setStealth} hint={t.value('settings:privacy.stealthHint')} />
        <TaskLine task={privacy.privacyTask} />
      </Card>
      <Card title={t.value('settings:privacy.ambient')} id="privacy-ambient">
        {a && (
          <>
            <Toggle label={t.value('settings:privacy.screenshots')} on={a.screenshotEnabled} onChange={(on) => privacy.saveAmbient({ screenshotEnabled: on })} />
            <Toggle label={t.value('settings:privacy.ocr')} on={a.ocrEnabled} onChange={(on) => privacy.saveAmbient({ ocrEnabled: on })} />
            <form
              class="fields"
              onSubmit={(e) => {
                e.preventDefault();
                if (chars !== null) void privacy.saveAmbient({ maxOcrChars: chars.trim() === '' ? Number.NaN : Number(chars) }).then((ok) => ok && setChars(null));
              }}
            >
              <label for="ocr-chars">{t.value('settings:privacy.maxChars')}</label>
              <div class="inline">
                <input id="ocr-chars" type="number" min="0" step="1" value={chars ?? String(a.maxOcrChars)} onInput={(e) => setChars(e.currentTarget.value)} />
                <button type="submit" class="secondary" disabled={chars === null}>
                  {t.value('settings:save')}
                </button>
              </div>
            </form>
          </>
        )}
        <TaskLine task={privacy.ambientTask} />
      </Card>
      <Card title={t.value('settings:privacy.desk')} id="privacy-desk">
        {timer && <p>{timer.running ? t.value('settings:privacy.timerOn', { secs: timer.interval_secs }) : t.value('settings:privacy.timerOff')}</p>}
        {tb && <p>{t.value(`settings:privacy.pointer.${tb.state}`)}</p>}
        <div class="actions">
          <button type="button" class="secondary" disabled={tb?.state !== 'paused'} onClick={() => void privacy.pointer('resume')}>
            {t.value('settings:privacy.resume')}
          </button>
          <button type="button" class="secondary" disabled={!tb || tb.state === 'idle'} onClick={() => void privacy.pointer('stop')}>
            {t.value('settings:privacy.stopPointer')}
          </button>
        </div>
        <TaskLine task={privacy.deskTask} />
      </Card>
      <Card title={t.value('settings:privacy.drawings')} id="privacy-drawings">
        {privacy.drawings.value.length === 0 && <p class="empty">{t.value('settings:privacy.noDrawings')}</p>}
        <ul class="items">
          {privacy.drawings.value.map((d) => (
            <li key={d.id} class="item">
              <div class="item-main">
                <strong>{new Date(d.createdMs).toLocaleString(language.value)}</strong>
                <span class="soft">{t.value('settings:privacy.drawingSteps', { kind: d.kind, steps: d.steps })}</span>
              </div>
              <button type="button" class="secondary" onClick={() => void privacy.replay(d.id)}>
                {t.value('settings:privacy.replay')}
              </button>
            </li>
          ))}
        </ul>
        {privacy.drawings.value.length > 0 && !privacy.confirmingForget.value && (
          <div class="actions">
            <button type="button" class="secondary" onClick={() => (privacy.confirmingForget.value = true)}>
              {t.value('settings:privacy.forget')}
            </button>
          </div>
        )}
        {privacy.confirmingForget.value && (
          <Confirm
            question={t.value('settings:privacy.confirmForget', { count: privacy.drawings.value.length })}
            yes={t.value('settings:privacy.forget')}
            onYes={privacy.forgetDrawings}
            onNo={() => (privacy.confirmingForget.value = false)}
          />
        )}
        <TaskLine task={privacy.drawingsTask} />
      </Card>
    </>
  );
}
