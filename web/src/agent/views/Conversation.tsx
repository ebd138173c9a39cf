// The conversation of the popover: requests, the agent's replies as the
// island draws their Markdown, notices; while a turn runs, what it is doing
// and a stop button.

import { useEffect, useRef } from 'preact/hooks';
import { t } from '../../state/i18n';
import { errorText, invoke } from '../../bridge';
import { conversation } from '../../state/assistant';
import { Markdown } from '../markdown';
import { live, newConversation, notice, stopTurn } from '../turns';

export function openLink(url: string): void {
  invoke('plugin:opener|open_url', { url }).catch((e: unknown) => notice(errorText(e)));
}

export function Conversation() {
  const turns = conversation.value;
  const l = live.value;
  const list = useRef<HTMLOListElement>(null);
  // Whether the list showed its end before the last change: a person who
  // scrolled up to read keeps their place.
  const atEnd = useRef(true);
  const last = turns[turns.length - 1];
  // The newest line in view as the reply grows, inside the list only.
  useEffect(() => {
    const el = list.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [turns.length, last?.text.length, l?.activity]);
  const onScroll = () => {
    const el = list.current;
    if (el) atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
  };
  return (
    <div class="conversation">
      <div class="conversation-head">
        <h2>{t.value('bar.conversation')}</h2>
        {l && (
          <button type="button" class="secondary stop-turn" onClick={() => void stopTurn()} disabled={l.phase === 'stopping'}>
            {l.phase === 'stopping' ? t.value('agent:turn.stopping') : t.value('agent:turn.stop')}
          </button>
        )}
        {!l && turns.length > 0 && (
          <button type="button" class="secondary" onClick={newConversation}>
            {t.value('agent:turn.new')}
          </button>
        )}
      </div>
      <ol class="turns" aria-live="polite" ref={list} onScroll={onScroll}>
        {turns.length === 0 && <li class="turn empty">{t.value('bar.emptyConversation')}</li>}
        {turns.map((turn) => (
          <li key={turn.id} class={`turn turn-${turn.role}${turn.tone ? ` turn-${turn.tone}` : ''}`} role={turn.tone === 'error' ? 'alert' : undefined}>
            {turn.role === 'assistant' ? <Markdown text={turn.text} onLink={openLink} /> : turn.text}
          </li>
        ))}
        {l && !l.reply && (
          <li class="turn turn-assistant pending" aria-label={t.value('agent:turn.thinking')}>
            <span class="dots" aria-hidden="true">
              <i />
              <i />
              <i />
            </span>
            <span class="pending-text">{l.activity ?? (l.phase === 'waiting' ? t.value('agent:turn.waiting') : t.value('agent:turn.thinking'))}</span>
          </li>
        )}
        {l && l.reply && l.activity && <li class="turn activity">{l.activity}</li>}
      </ol>
    </div>
  );
}
