// The expanded bar: the conversation, the jobs and the cards. The agent loop
// fills them; until it is connected the conversation says so.

import { useEffect } from 'preact/hooks';
import { t } from '../app/i18n';
import {
  activeBackground,
  activeCharacter,
  avatar,
  backgrounds,
  characterError,
  characters,
  chooseBackground,
  chooseCharacter,
  DEFAULT_CHARACTER,
  expression,
  sourceOf,
} from '../app/characters';
import { activeApp, appRecall, loadStandup, standup } from '../app/root';
import { BarSettings } from './BarSettings';
import { VoicePanel } from '../voice/views/VoiceViews';
import { showError } from './store';
import { dispatchIslandAction } from '../state/actions';
import { assistant, conversation, type IslandCard, type IslandJob } from '../state/assistant';

function Card({ card }: { card: IslandCard }) {
  return (
    <li class={`card card-${card.kind}`}>
      <div class="card-title">{card.title}</div>
      {card.body && <div class="card-body">{card.body}</div>}
      {card.preview && <pre class="card-preview">{card.preview.text}</pre>}
      {card.actions.length > 0 && (
        <div class="card-actions">
          {card.actions.map((a) => (
            <button
              type="button"
              key={a.id}
              class={a.style === 'primary' ? 'primary' : 'secondary'}
              onClick={() => dispatchIslandAction({ type: 'card', cardId: card.id, action: a.id })}
            >
              {a.label}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}

function Job({ job }: { job: IslandJob }) {
  const open = !['done', 'failed', 'stopped'].includes(job.state);
  return (
    <li class={`job job-${job.state}`}>
      <span class="job-title">{job.title}</span>
      <span class="job-state">{t.value(`bar.jobState.${job.state}`)}</span>
      {job.activity && <span class="job-activity">{job.activity}</span>}
      {open && job.canStop && (
        <button type="button" class="secondary" onClick={() => dispatchIslandAction({ type: 'stop', jobId: job.id })}>
          {t.value('bar.stop')}
        </button>
      )}
      {!open && job.canOpen && (
        <button type="button" class="secondary" onClick={() => dispatchIslandAction({ type: 'job_open', jobId: job.id })}>
          {t.value('bar.open')}
        </button>
      )}
    </li>
  );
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
            {backgrounds.value.map((b) => (
              <option key={b.id} value={b.id}>
                {b.display_name}
              </option>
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
        <p>{t.value('bar.standup', { apps: day.apps.length, switches: day.total_switches, top: day.apps[0]!.app })}</p>
      )}
    </div>
  );
}

export function Popover() {
  const s = assistant.value;
  const turns = conversation.value;
  useEffect(() => {
    const who = activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
    void loadStandup(who).then((error) => error && showError(error));
  }, []);
  return (
    <section class="popover" aria-label={t.value('bar.conversation')}>
      <Who />
      <Context />
      {s.cards.length > 0 && (
        <ul class="cards" aria-label={t.value('bar.cards')}>
          {s.cards.map((c) => (
            <Card key={c.id} card={c} />
          ))}
        </ul>
      )}
      {s.jobs.length > 0 && (
        <ul class="jobs" aria-label={t.value('bar.jobsTitle')}>
          {s.jobs.map((j) => (
            <Job key={j.id} job={j} />
          ))}
        </ul>
      )}
      <ol class="turns" aria-live="polite">
        {turns.length === 0 && <li class="turn empty">{t.value('bar.emptyConversation')}</li>}
        {turns.map((turn) => (
          <li key={turn.id} class={`turn turn-${turn.role}`}>
            {turn.text}
          </li>
        ))}
      </ol>
      <VoicePanel />
      <BarSettings />
    </section>
  );
}
