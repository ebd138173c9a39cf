import { useEffect } from 'preact/hooks';
import { t } from '../state/i18n';
import type { ViewProps } from '../ui/view';
import { connect, connection, connectorName, requestOf } from '../connect/connect';
import { Progress } from '../ui/controls';
import '../ui/page.css';

// The connect window: its connector, connected on arrival when the address
// asks for it, else on the person's click; the outcome in words.
export function ConnectConnector({ location }: ViewProps) {
  const templateKey = location.match?.params.templateKey ?? '';
  const request = requestOf(templateKey, location.query);
  const auto = location.query.get('autoStart') === 'true';
  useEffect(() => {
    if (auto) void connect(request);
  }, [templateKey, auto]);
  const c = connection.value;
  return (
    <main class="page narrow settings-page">
      <h1>{t.value('connect.title', { name: connectorName(templateKey, location.query) })}</h1>
      {c.state === 'idle' && <p>{auto ? t.value('connect.autoStart') : t.value('connect.manual')}</p>}
      {c.state === 'connecting' && <Progress value={0} max={null} label={t.value('connect.connecting')} />}
      {c.state === 'connected' && (
        <p class="task done" role="status">
          {t.value('connect.connected')}
          {c.detail ? ` ${c.detail}` : ''}
        </p>
      )}
      {c.state === 'failed' && (
        <p class="task error" role="alert">
          {t.value('connect.failed', { why: c.detail ?? '' })}
        </p>
      )}
      <div class="actions">
        {c.state !== 'connected' && (
          <button type="button" class="primary" disabled={c.state === 'connecting'} onClick={() => void connect(request)}>
            {c.state === 'failed' ? t.value('connect.retry') : t.value('connect.connect')}
          </button>
        )}
      </div>
    </main>
  );
}
