// The small parts every settings group and the extensions section are made
// of: a titled card, a switch row, a task's line (working, refused, done)
// and a yes/no confirmation.

import type { ComponentChildren } from 'preact';
import { t } from '../state/i18n';
import type { Task } from './task';
import './controls.css';

export function Card({ title, id, children }: { title: string; id: string; children: ComponentChildren }) {
  return (
    <section class="card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
    </section>
  );
}

export function Toggle({ label, on, onChange, disabled, hint }: { label: string; on: boolean | null; onChange: (next: boolean) => unknown; disabled?: boolean; hint?: string }) {
  return (
    <div class="row">
      <button
        type="button"
        role="switch"
        aria-checked={on === true}
        disabled={disabled || on === null}
        class="toggle"
        onClick={() => void onChange(!on)}
      >
        <span class="toggle-track" aria-hidden="true">
          <span class="toggle-thumb" />
        </span>
        <span>{label}</span>
      </button>
      {hint && <p class="hint">{hint}</p>}
    </div>
  );
}

// What the task is doing: its busy words, the native side's refusal as it
// came, or its short confirmation.
export function TaskLine({ task, busy }: { task: Task; busy?: string }) {
  const s = task.value;
  if (s.busy) {
    return (
      <p class="task busy" role="status">
        {busy ?? t.value('settings:working')}
      </p>
    );
  }
  if (s.error) {
    return (
      <p class="task error" role="alert">
        {s.error}
      </p>
    );
  }
  if (s.done) {
    return (
      <p class="task done" role="status">
        {t.value(s.done)}
      </p>
    );
  }
  return null;
}

export function Confirm({ question, yes, onYes, onNo }: { question: string; yes: string; onYes: () => unknown; onNo: () => unknown }) {
  return (
    <div class="confirm" role="alertdialog" aria-label={question}>
      <p>{question}</p>
      <button type="button" class="danger" onClick={() => void onYes()}>
        {yes}
      </button>
      <button type="button" class="secondary" onClick={() => void onNo()}>
        {t.value('settings:cancel')}
      </button>
    </div>
  );
}

export function Progress({ value, max, label }: { value: number; max: number | null; label: string }) {
  return (
    <div class="progress-line">
      <progress value={max ? value : undefined} max={max ?? undefined} aria-label={label} />
      <span>{label}</span>
    </div>
  );
}

