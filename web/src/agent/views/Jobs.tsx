// The popover's cards and jobs: what waits for an answer, and every
// background job with what it does, asks, made and left for the person.

import { t } from '../../state/i18n';
import { dispatchIslandAction } from '../../state/actions';
import { assistant, type IslandCard } from '../../state/assistant';
import type { AgentJob } from '../../bridge';
import { isOpen, jobs, revealOutput } from '../jobs';
import { TOOL_CARD } from '../tool';
import { readSteps } from '../events';
import { Markdown } from '../markdown';
import { notice } from '../turns';
import { openLink } from './Conversation';

function Card({ card }: { card: IslandCard }) {
  return (
    <li class={`card card-${card.kind}`}>
      {card.source && <div class="card-source">{card.source}</div>}
      <div class="card-title">{card.title}</div>
      {card.body && <div class="card-body">{card.body}</div>}
      {card.preview &&
        (card.preview.format === 'markdown' ? (
          <div class="card-preview">
            <Markdown text={card.preview.text} onLink={openLink} />
          </div>
        ) : (
          <pre class="card-preview">{card.preview.text}</pre>
        ))}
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

export function Cards() {
  // The agent panel above already says what keeps the agent from answering,
  // with the same actions: its card is the island's.
  const cards = assistant.value.cards.filter((c) => c.id !== TOOL_CARD);
  if (!cards.length) return null;
  return (
    <ul class="cards" aria-label={t.value('bar.cards')}>
      {cards.map((c) => (
        <Card key={c.id} card={c} />
      ))}
    </ul>
  );
}

const fileName = (path: string) => path.split('/').filter(Boolean).pop() ?? path;

function Job({ job }: { job: AgentJob }) {
  const open = isOpen(job);
  const steps = readSteps(job.todos);
  const done = steps.filter((s) => s.state === 'done').length;
  const answering = assistant.value.replyTo?.jobId === job.runId;
  const state = job.state === 'running' ? 'working' : job.state;
  return (
    <li class={`job job-${state}`}>
      <div class="job-head">
        <span class="job-title">{job.title}</span>
        {steps.length > 0 && open && <span class="job-count">{`${done}/${steps.length}`}</span>}
        <span class="job-state">{t.value(`bar.jobState.${state}`)}</span>
        {open && (
          <button type="button" class="secondary" onClick={() => dispatchIslandAction({ type: 'stop', jobId: job.runId })}>
            {t.value('bar.stop')}
          </button>
        )}
      </div>
      {open && job.activity && <div class="job-activity">{job.activity}</div>}
      {!open && job.summary && <div class={`job-result${job.state === 'failed' ? ' failed' : ''}`}>{job.summary}</div>}
      {job.state === 'needs_you' && job.question && (
        <div class="job-question">
          <span>{job.question}</span>
          {!answering && (
            <button type="button" class="primary" onClick={() => dispatchIslandAction({ type: 'reply_target', jobId: job.runId })}>
              {t.value('agent:job.answer')}
            </button>
          )}
        </div>
      )}
      {!open && job.text && job.text !== job.summary && (
        <details class="job-reply">
          <summary>{t.value('agent:job.showReply')}</summary>
          <Markdown text={job.text} onLink={openLink} />
        </details>
      )}
      {job.outputs.length > 0 && (
        <ul class="job-outputs" aria-label={t.value('agent:job.outputs')}>
          {job.outputs.map((path) => (
            <li key={path}>
              <span title={path}>{fileName(path)}</span>
              <button type="button" class="secondary" onClick={() => void revealOutput(path).then((f) => f && notice(f))}>
                {t.value('agent:job.show')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {job.leftForYou.length > 0 && (
        <ul class="job-left" aria-label={t.value('agent:job.leftForYou')}>
          {job.leftForYou.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      )}
    </li>
  );
}

export function Jobs() {
  const list = jobs.value;
  if (!list.length) return null;
  return (
    <ul class="jobs agent-jobs" aria-label={t.value('bar.jobsTitle')}>
      {list.map((j) => (
        <Job key={j.runId} job={j} />
      ))}
    </ul>
  );
}
