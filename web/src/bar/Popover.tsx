// The expanded bar: the conversation, the jobs and the cards. The agent loop
// fills them; until it is connected the conversation says so.

import { t } from '../app/i18n';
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

export function Popover() {
  const s = assistant.value;
  const turns = conversation.value;
  return (
    <section class="popover" aria-label={t.value('bar.conversation')}>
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
    </section>
  );
}
