// Memory: ask what the assistant remembers; every record says why it came.

import { useEffect, useRef, useState } from 'preact/hooks';
import { formatWhen, t } from '../state/i18n';
import { GROUPS, memory, namespace, recall, type Recalled } from './model';
import '../ui/section.css';
import './memory.css';

const when = (ms: number) => (ms > 0 ? formatWhen(ms) : '');

function Record({ item }: { item: Recalled }) {
  const { record, why } = item;
  return (
    <li class="recalled">
      <p class="recalled-summary">{record.summary || record.content_preview}</p>
      {record.content_preview && record.content_preview !== record.summary && <p class="recalled-preview">{record.content_preview}</p>}
      <p class="recalled-why">
        <span>{t.value(`dashboard:memory.why.${why.group}`)}</span>
        {why.words.length > 0 && <span>{t.value('dashboard:memory.mentions', { words: why.words.join(', ') })}</span>}
        {why.labels.length > 0 && <span>{t.value('dashboard:memory.labels', { labels: why.labels.join(', ') })}</span>}
        <span>{t.value('dashboard:memory.importance', { n: Math.round(why.importance * 100) })}</span>
        {record.created_at_unix_ms > 0 && <time dateTime={new Date(record.created_at_unix_ms).toISOString()}>{when(record.created_at_unix_ms)}</time>}
      </p>
    </li>
  );
}

function List({ items, empty }: { items: Recalled[]; empty: string }) {
  if (!items.length) return <p class="sec-soft">{empty}</p>;
  return <ul class="sec-list">{items.map((i) => <Record key={i.record.id} item={i} />)}</ul>;
}

export function MemorySection() {
  const [text, setText] = useState(memory.value.asked);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const m = memory.value;
  return (
    <main class="page sec">
      <header class="sec-head">
        <h1>{t.value('dashboard:memory.title')}</h1>
      </header>
      <form class="sec-card sec-row" role="search" onSubmit={(e) => { e.preventDefault(); void recall(text); }}>
        <label class="visually-hidden" for="memory-q">{t.value('dashboard:memory.ask')}</label>
        <input id="memory-q" ref={field} type="search" class="sec-input grow" value={text} placeholder={t.value('dashboard:memory.placeholder')}
          onInput={(e) => setText(e.currentTarget.value)} />
        <label class="visually-hidden" for="memory-ns">{t.value('dashboard:memory.namespace')}</label>
        <select id="memory-ns" class="sec-input" value={namespace.value} onChange={(e) => (namespace.value = e.currentTarget.value === 'chat' ? 'chat' : 'voice')}>
          <option value="voice">{t.value('dashboard:memory.spoken')}</option>
          <option value="chat">{t.value('dashboard:memory.typed')}</option>
        </select>
        <button type="submit" class="sec-button primary" disabled={m.busy}>{t.value('dashboard:memory.recall')}</button>
      </form>
      <p class="sec-soft" aria-live="polite">{m.busy ? t.value('dashboard:memory.busy') : m.asked ? t.value('dashboard:memory.asked', { q: m.asked }) : t.value('dashboard:memory.hint')}</p>
      {m.asked && (
        <div class="sec-grid">
          <section class="sec-card" aria-labelledby="unified-h">
            <h2 id="unified-h">{t.value('dashboard:memory.unified')}</h2>
            {m.unifiedError && <p class="sec-error" role="alert">{m.unifiedError}</p>}
            {m.unified && GROUPS.map((g) => (
              <div key={g} class="memory-group">
                <h3>{t.value(`dashboard:memory.group.${g}`)}</h3>
                <List items={m.unified![g]} empty={t.value('dashboard:memory.none')} />
              </div>
            ))}
          </section>
          <section class="sec-card" aria-labelledby="exchanges-h">
            <h2 id="exchanges-h">{t.value('dashboard:memory.exchanges')}</h2>
            {m.exchangesError && <p class="sec-error" role="alert">{m.exchangesError}</p>}
            {m.exchanges && <List items={m.exchanges} empty={t.value('dashboard:memory.none')} />}
          </section>
        </div>
      )}
    </main>
  );
}
