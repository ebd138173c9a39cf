// The small parts every settings group and the extensions section are made
// of: a titled card, a switch row, a task's line (working, refused, done)
// and a yes/no confirmation.

import type { ComponentChildren } from 'preact';
import { t } from '../state/i18n';
import type { Task } from './task';
import './controls.css';
import './switch.css';

// A card; with `task`, the line of what its task did closes it.
export function Card({ title, id, task, children }: { title: string; id: string; task?: Task; children?: ComponentChildren }) {
  return (
    <section class="card" aria-labelledby={id}>
      <h2 id={id}>{title}</h2>
      {children}
      {task && <TaskLine task={task} />}
    </section>
  );
}

export function Toggle({ id, label, on, onChange, disabled, hint }: { id?: string; label: string; on: boolean | null; onChange: (next: boolean) => unknown; disabled?: boolean; hint?: string }) {
  return (
    <div class="row">
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={on === true}
        disabled={disabled || on === null}
        class="switch"
        onClick={() => void onChange(!on)}
      >
        <span class="switch-track" aria-hidden="true">
          <span class="switch-thumb" />
        </span>
        <span>{label}</span>
      </button>
      {hint && <p class="hint">{hint}</p>}
    </div>
  );
}

// Fields saved together by one Save button.
export function SaveForm({ onSave, children }: { onSave: () => unknown; children: ComponentChildren }) {
  return (
    <form
      class="fields"
      onSubmit={(e) => {
        e.preventDefault();
        void onSave();
      }}
    >
      {children}
      <div class="actions">
        <button type="submit" class="secondary">
          {t.value('settings:save')}
        </button>
      </div>
    </form>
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

