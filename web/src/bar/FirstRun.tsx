// First run: what the assistant is, what it can do here, and what it needs.

import { t } from '../app/i18n';
import { setForm } from './intents';

export function FirstRun() {
  return (
    <section class="first-run" aria-labelledby="first-run-title">
      <h1 id="first-run-title">{t.value('firstRun.title')}</h1>
      <p>{t.value('firstRun.what')}</p>
      <button type="button" class="primary" onClick={() => void setForm('collapsed')}>
        {t.value('firstRun.done')}
      </button>
    </section>
  );
}
