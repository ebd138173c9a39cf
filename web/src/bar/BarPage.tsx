// The desktop bar: the strip under the notch and its larger forms.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../state/i18n';
import { Collapsed } from './Collapsed';
import { Popover } from './Popover';
import { FirstRun } from './FirstRun';
import { EyeView } from './EyeView';
import { form, layout } from './store';
import { startBar } from './wire';
import { dismissNotice, setForm } from './intents';
import { VoiceLine } from '../voice/views/VoiceViews';
import './bar.css';
import { notice } from '../state/notice';
import { shown } from '../state/window';

function NoticeLine() {
  const n = notice.value;
  if (!n) return null;
  return (
    <div class={`notice ${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'}>
      <span class="notice-text">{n.text}</span>
      <button type="button" class="icon small" onClick={dismissNotice} aria-label={t.value('bar.dismiss')}>
        ×
      </button>
    </div>
  );
}

export function BarPage() {
  useEffect(() => startBar(), []);
  // Shown again: the ask field takes the keys.
  useEffect(() => {
    if (shown.value && form.value !== 'first-run') document.getElementById('ask')?.focus();
  }, [shown.value]);
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && form.value !== 'collapsed') void setForm('collapsed');
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);
  const l = layout.value;
  const style = {
    '--bar-pad-top': `${l.contentPaddingTopLogical ?? 28}px`,
    '--notch-width': `${l.hasNotch ? (l.notchWidthLogical ?? 0) : 0}px`,
  };
  return (
    <div
      class={`bar ${shown.value ? 'shown' : 'hidden'} form-${form.value}${dragging ? ' dropping' : ''}`}
      style={style}
      onDragEnter={() => setDragging(true)}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={() => setDragging(false)}
    >
      <Collapsed />
      <NoticeLine />
      <VoiceLine />
      {form.value === 'expanded' && <Popover />}
      {form.value === 'first-run' && <FirstRun />}
      {form.value === 'eye' && <EyeView />}
    </div>
  );
}
