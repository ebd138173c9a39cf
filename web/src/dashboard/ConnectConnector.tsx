import { t } from '../app/i18n';
import type { ViewProps } from '../app/views';
import './page.css';

export function ConnectConnector({ location }: ViewProps) {
  const auto = location.query.get('autoStart') === 'true';
  return (
    <main class="page narrow">
      <h1>{t.value('connect.title', { templateKey: location.match?.params.templateKey ?? '' })}</h1>
      <p>{auto ? t.value('connect.autoStart') : t.value('connect.manual')}</p>
    </main>
  );
}
