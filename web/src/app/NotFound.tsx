import { t } from '../state/i18n';
import { navigate, type Location } from '../state/router';
import '../ui/page.css';

export function NotFound({ location }: { location: Location }) {
  return (
    <main class="page narrow">
      <h1>{t.value('notFound')}</h1>
      <p>{t.value('notFoundHint', { path: location.pathname })}</p>
      <p>
        <a
          href="/"
          onClick={(e) => {
            e.preventDefault();
            navigate('/');
          }}
        >
          {t.value('back')}
        </a>
      </p>
    </main>
  );
}
