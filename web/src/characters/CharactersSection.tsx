import { t } from '../app/i18n';

export function CharactersSection() {
  return (
    <main class="page">
      <h1>{t.value('dashboard:characters.title')}</h1>
    </main>
  );
}
