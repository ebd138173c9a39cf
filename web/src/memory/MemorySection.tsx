import { t } from '../app/i18n';

export function MemorySection() {
  return (
    <main class="page">
      <h1>{t.value('dashboard:memory.title')}</h1>
    </main>
  );
}
