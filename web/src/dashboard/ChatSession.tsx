import { t } from '../state/i18n';
import type { ViewProps } from '../ui/view';
import { Link } from './Link';
import '../ui/page.css';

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
