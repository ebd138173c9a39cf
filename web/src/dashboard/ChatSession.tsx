import { t } from '../app/i18n';
import type { ViewProps } from '../app/views';
import { Link } from './Link';
import './page.css';

export function ChatSession({ location }: ViewProps) {
  return (
    <main class="page">
      <h1>{t.value('chat.title', { sessionId: location.match?.params.sessionId ?? '' })}</h1>
      <nav>
        <Link href="/">{t.value('back')}</Link>
      </nav>
    </main>
  );
}
