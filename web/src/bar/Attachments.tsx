// Files dropped on the bar, shown as attachments with what their inspection
// found (or why it failed).

import { t } from '../state/i18n';
import { Icon } from '../ui/Icon';
import { attachments, removeAttachment } from '../state/assistant';

export function Attachments() {
  const list = attachments.value;
  if (!list.length) return null;
  return (
    <ul class="attachments" aria-label={t.value('bar.attachments')}>
      {list.map((a) => (
        <li key={a.path} class={a.error ? 'attachment failed' : 'attachment'} title={a.error ?? a.path}>
          <Icon name={a.error ? 'alert' : 'clip'} size={14} />
          <span>{a.error ? a.name : a.isDir ? t.value('bar.folder', { name: a.name, count: a.entryCount }) : a.name}</span>
          <button
            type="button"
            class="icon small"
            aria-label={t.value('bar.removeAttachment', { name: a.name })}
            onClick={() => removeAttachment(a.path)}
          >
            <Icon name="close" size={12} />
          </button>
        </li>
      ))}
    </ul>
  );
}
