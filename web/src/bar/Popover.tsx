// The expanded bar: who answers and what is in front, then the agent's part
// (its state, the cards, the jobs, the conversation, what it may see;
// src/agent), then the bar's settings.

import { useEffect } from 'preact/hooks';
import { t } from '../state/i18n';
import type { BackgroundInfo } from '../bridge';
import {
  activeBackground,
  activeCharacter,
  avatar,
  backgrounds,
  backgroundSource,
  characterError,
  extensions,
  characters,
  chooseBackground,
  chooseCharacter,
  DEFAULT_CHARACTER,
  expression,
  sourceOf,
} from '../state/characters';
import { activeApp, appRecall, loadStandup, standup } from '../state/activeApp';
import { BarSettings } from './BarSettings';
import { VoicePanel } from '../voice/views/VoiceViews';
import { AgentPopover } from '../agent/views/AgentPopover';
import { showError } from '../state/notice';

// The backgrounds under the extension each comes from, in list order.
function groupBySource(list: readonly BackgroundInfo[]): [string, BackgroundInfo[]][] {
  const groups = new Map<string, BackgroundInfo[]>();
  for (const b of list) {
    const source = backgroundSource(b, extensions.value);
    groups.set(source, [...(groups.get(source) ?? []), b]);
  }
  return [...groups];
}

function Who() {
  const face = expression.value ?? avatar.value;
  return (
    <div class="who">
      {face ? <img class="avatar" src={face} alt="" /> : <span class="avatar none" aria-hidden="true" />}
      <label class="picker">
        <span class="visually-hidden">{t.value('bar.character')}</span>
        <select value={activeCharacter.value} onChange={(e) => void chooseCharacter(e.currentTarget.value)}>
          <option value={DEFAULT_CHARACTER}>{t.value('bar.defaultCharacter')}</option>
          {characters.value.map((c) => {
            const from = sourceOf(c);
            return (
              <option key={c.file_name} value={c.file_name ?? ''}>
                {from ? t.value('bar.characterFrom', { name: c.name, source: from }) : c.name}
              </option>
            );
          })}
        </select>
      </label>
      {backgrounds.value.length > 0 && (
        <label class="picker">
          <span class="visually-hidden">{t.value('bar.background')}</span>
          <select value={activeBackground.value ?? ''} onChange={(e) => void chooseBackground(e.currentTarget.value || null)}>
            <option value="">{t.value('bar.noBackground')}</option>
            {groupBySource(backgrounds.value).map(([source, list]) => (
              <optgroup key={source} label={source}>
                {list.map((b) => (
                  <option key={b.id} value={b.id}>
                    {b.display_name}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
      )}
      {characterError.value && <span class="who-error">{characterError.value}</span>}
    </div>
  );
}

function Context() {
  const app = activeApp.value;
  const day = standup.value;
  const hits = appRecall.value;
  return (
    <div class="context">
      {app && <p>{t.value('bar.inFront', { app: app.name })}</p>}
      {hits.length > 0 && (
        <ul class="recall" aria-label={t.value('bar.remembered')}>
          {hits.map((h) => (
            <li key={h.id}>{h.summary}</li>
          ))}
        </ul>
      )}
      {day && day.apps.length > 0 && (
        <p>{t.value('bar.standup', {
            apps: t.value('bar.appCount', { count: day.apps.length }),
            switches: t.value('bar.switchCount', { count: day.total_switches }),
            top: day.apps[0]!.app,
          })}</p>
      )}
    </div>
  );
}

export function Popover() {
  useEffect(() => {
    const who = activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
    void loadStandup(who).then((error) => error && showError(error));
  }, []);
  return (
    <section class="popover" aria-label={t.value('bar.conversation')}>
      <Who />
      <Context />
      <AgentPopover />
      <VoicePanel />
      <BarSettings />
    </section>
  );
}
