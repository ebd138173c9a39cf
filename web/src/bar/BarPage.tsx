// The desktop bar: the strip under the notch and its larger forms. Only the
// strip is in the page's first script; the larger forms, the voice line and
// the loops behind them load when first needed, so the bar takes keys soon
// after it is shown.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../state/i18n';
import { Collapsed } from './Collapsed';
import { form, layout } from './store';
import { dismissNotice, setForm } from './intents';
import './bar.css';
import { notice, showError } from '../state/notice';
import { shown } from '../state/window';
import { lazyPart } from '../ui/lazy';
import { voiceLineShown } from '../voice/state';
import { errorText } from '../bridge';

const Popover = lazyPart(() => import('./Popover').then((m) => m.Popover));
const FirstRun = lazyPart(() => import('./FirstRun').then((m) => m.FirstRun));
const EyeView = lazyPart(() => import('./EyeView').then((m) => m.EyeView));
const VoiceLine = lazyPart(() => import('../voice/views/VoiceViews').then((m) => m.VoiceLine));

// The bar's events, first calls and loops, started once their script has
// come; stopped with the page (or not started when it went first).
function startBarSoon(): () => void {
  let stop: (() => void) | null = null;
  let gone = false;
  import('./wire').then(
    (m) => {
      if (!gone) stop = m.startBar();
    },
    (e: unknown) => showError(errorText(e)),
  );
  return () => {
    gone = true;
    stop?.();
  };
}
import { backgroundImage } from '../state/characters';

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
  useEffect(() => startBarSoon(), []);
  // Shown again: the ask field takes the keys, but not under the first run,
  // which the bar's loops may only turn to after the field was focused (a
  // caret blinking there keeps the page drawing).
  const firstRun = form.value === 'first-run';
  useEffect(() => {
    const ask = document.getElementById('ask');
    if (firstRun) ask?.blur();
    else if (shown.value) ask?.focus();
  }, [shown.value, firstRun]);
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && form.value !== 'collapsed') void setForm('collapsed');
    };
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);
  const l = layout.value;
  const picture = backgroundImage.value;
  const style = {
    '--bar-pad-top': `${l.contentPaddingTopLogical ?? 28}px`,
    '--notch-width': `${l.hasNotch ? (l.notchWidthLogical ?? 0) : 0}px`,
    // The chosen background, drawn where the bar's surface is.
    ...(picture ? { '--bar-picture': `url("${picture}")` } : {}),
  };
  return (
    <div
      class={`bar ${shown.value ? 'shown' : 'hidden'} form-${form.value}${dragging ? ' dropping' : ''}${picture ? ' pictured' : ''}`}
      style={style}
      onDragEnter={() => setDragging(true)}
      onDragLeave={(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop={() => setDragging(false)}
    >
      <Collapsed />
      <NoticeLine />
      {voiceLineShown() && <VoiceLine />}
      {form.value === 'expanded' && <Popover />}
      {form.value === 'first-run' && <FirstRun />}
      {form.value === 'eye' && <EyeView />}
    </div>
  );
}
