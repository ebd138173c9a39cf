import { t } from '../app/i18n';
import { Link } from './Link';
import './page.css';

export function Home() {
  return (
    <main class="page">
      <h1>{t.value('home.title')}</h1>
      <p>{t.value('home.body')}</p>
      <nav>
        <Link href="/settings">{t.value('menu.settings')}</Link>
      </nav>
    </main>
  );
}
