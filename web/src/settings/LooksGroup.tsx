// The appearance group: which surface is on top, the bar, the background and
// the language.

import { useEffect } from 'preact/hooks';
import { LANGUAGES, isLanguage, language, setLanguage, t } from '../state/i18n';
import { preferences } from '../state/preferences';
import { backgrounds, installed, loadBackgrounds, loadInstalled, loadPicture, pictures } from '../extensions/model';
import { backgroundSource } from '../state/characters';
import { Card, TaskLine, Toggle } from '../ui/controls';
import * as look from './appearance';

export function LooksGroup() {
  useEffect(() => {
    void look.loadLooks();
    void loadBackgrounds();
    void loadInstalled();
  }, []);
  useEffect(() => {
    for (const b of backgrounds.value) void loadPicture(b.id);
  }, [backgrounds.value]);
  const island = look.island.value;
  const eyes = look.eyes.value;
  const bar = preferences.value.bar;
  const chosen = preferences.value.background;
  return (
    <>
      <Card title={t.value('settings:look.top')} id="look-top">
        <Toggle
          label={t.value('settings:look.island')}
          on={island ? island.island : null}
          onChange={look.setIsland}
          disabled={!!island && !island.supported && !island.island}
          hint={island && !island.supported ? t.value('settings:look.noIsland') : undefined}
        />
        <Toggle label={t.value('settings:look.eyes')} on={eyes ? eyes.eyes : null} onChange={look.setEyes} disabled={!!eyes && !eyes.supported} />
        <TaskLine task={look.lookTask} />
      </Card>
      <Card title={t.value('settings:look.bar')} id="look-bar">
        <Toggle label={t.value('settings:look.notchStyle')} on={bar.notchStyle} onChange={(on) => look.setBar('notchStyle', on)} />
        <Toggle label={t.value('settings:look.moveable')} on={bar.moveable} onChange={(on) => look.setBar('moveable', on)} />
        <Toggle label={t.value('settings:look.onTop')} on={bar.alwaysOnTop} onChange={(on) => look.setBar('alwaysOnTop', on)} />
        <Toggle label={t.value('settings:look.dock')} on={bar.hideDockIcon} onChange={(on) => look.setBar('hideDockIcon', on)} />
        <TaskLine task={look.barTask} />
      </Card>
      <Card title={t.value('settings:look.background')} id="look-background">
        <ul class="thumbs" role="radiogroup" aria-label={t.value('settings:look.background')}>
          <li>
            <button type="button" role="radio" aria-checked={chosen === null} class={chosen === null ? 'thumb on' : 'thumb'} onClick={() => look.chooseBackground(null)}>
              <span class="thumb-blank" />
              <span>{t.value('settings:look.noBackground')}</span>
            </button>
          </li>
          {backgrounds.value.map((b) => (
            <li key={b.id}>
              <button type="button" role="radio" aria-checked={chosen === b.id} class={chosen === b.id ? 'thumb on' : 'thumb'} onClick={() => look.chooseBackground(b.id)}>
                {pictures.value[b.id] ? <img src={pictures.value[b.id]} alt="" /> : <span class="thumb-blank" />}
                <span>{b.display_name}</span>
                <span class="soft">{backgroundSource(b, installed.value)}</span>
              </button>
            </li>
          ))}
        </ul>
      </Card>
      <Card title={t.value('settings:language')} id="look-language">
        <label for="language">{t.value('settings:language')}</label>
        <select
          id="language"
          value={language.value}
          onChange={(e) => {
            const lng = e.currentTarget.value;
            if (isLanguage(lng)) void setLanguage(lng);
          }}
        >
          {LANGUAGES.map((lng) => (
            <option value={lng} key={lng}>
              {t.value(`languages.${lng}`)}
            </option>
          ))}
        </select>
      </Card>
    </>
  );
}
