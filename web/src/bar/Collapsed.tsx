// The strip itself: face, status, the ask field and the switches.

import { useEffect, useRef } from 'preact/hooks';
import { t } from '../state/i18n';
import { dispatchIslandAction } from '../state/actions';
import { assistant, unsent } from '../state/assistant';
import { Eyes } from './Eyes';
import { hideBar, openDashboard, quit, setForm, signIn, submitRequest, toggleExpanded, togglePrivacy } from './intents';
import { Attachments } from './Attachments';
import { form, menuOpen, moveable, showMenu, signedIn } from './store';
import { Icon } from '../ui/Icon';
import { startDrag } from './drag';
import { privacy } from '../state/privacy';

export function statusText(): string {
  const s = assistant.value;
  if (privacy.value) return t.value('bar.status.privacy');
  const word = t.value(`bar.status.${s.status}`);
  return s.label && s.status !== 'idle' ? s.label : word;
}

function Menu() {
  const first = useRef<HTMLButtonElement>(null);
  const close = () => showMenu(false);
  useEffect(() => {
    first.current?.focus();
    // For the page journeys: the menu takes the keys from here on.
    console.info('bar: menu open');
  }, []);
  const onKey = (e: KeyboardEvent) => {
    const items = [...(e.currentTarget as HTMLElement).querySelectorAll<HTMLButtonElement>('[role=menuitem]')];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
    } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
      e.preventDefault();
      const next = (at + (e.key === 'ArrowRight' ? 1 : items.length - 1)) % items.length;
      items[next]?.focus();
    }
  };
  return (
    <div class="menu" role="menu" aria-orientation="horizontal" aria-label={t.value('bar.menu')} onKeyDown={onKey}>
      <button type="button" role="menuitem" ref={first} onClick={() => void openDashboard('/')}>
        {t.value('bar.openDashboard')}
      </button>
      <button type="button" role="menuitem" onClick={() => void openDashboard('/settings')}>
        {t.value('bar.settings')}
      </button>
      <button type="button" role="menuitem" onClick={() => void setForm('first-run')}>
        {t.value('bar.setup')}
      </button>
      <button type="button" role="menuitem" onClick={() => void signIn()}>
        {t.value(signedIn.value ? 'bar.signedIn' : 'bar.signIn')}
      </button>
      <button type="button" role="menuitem" onClick={() => void hideBar()}>
        {t.value('bar.hide')}
      </button>
      <button type="button" role="menuitem" class="danger" onClick={() => void quit()}>
        {t.value('bar.quit')}
      </button>
      <button type="button" class="icon" onClick={close} aria-label={t.value('bar.closeMenu')}>
        <Icon name="close" />
      </button>
    </div>
  );
}

function AskField() {
  const field = useRef<HTMLInputElement>(null);
  // A request the agent could not take comes back here, unless something
  // new is being typed.
  const back = unsent.value;
  useEffect(() => {
    const input = field.current;
    if (back && input && !input.value) input.value = back;
  }, [back]);
  const onKey = (e: KeyboardEvent) => {
    const input = e.currentTarget as HTMLInputElement;
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      if (submitRequest(input.value)) input.value = '';
    }
  };
  const s = assistant.value;
  const placeholder = s.replyTo
    ? t.value('bar.answerJob', { title: s.replyTo.title })
    : (s.placeholder ?? t.value('bar.askPlaceholder'));
  return (
    <input
      id="ask"
      ref={field}
      class="ask"
      type="text"
      autoComplete="off"
      spellcheck={false}
      aria-label={t.value('bar.ask')}
      placeholder={placeholder}
      onKeyDown={onKey}
    />
  );
}

function Toggle({ on, label, icon, onToggle }: { on: boolean; label: string; icon: string; onToggle: () => void }) {
  return (
    <button type="button" class="icon" aria-pressed={on} aria-label={label} title={label} onClick={onToggle}>
      <Icon name={icon} />
    </button>
  );
}

export function Collapsed() {
  const s = assistant.value;
  const running = s.jobs.filter((j) => !['done', 'failed', 'stopped'].includes(j.state)).length;
  return (
    <div class={moveable.value ? 'strip moveable' : 'strip'} onPointerDown={startDrag}>
      <button type="button" class="face" onClick={() => void toggleExpanded()} aria-label={t.value('bar.face')}>
        <Eyes size={26} />
      </button>
      <span class={`status status-${privacy.value ? 'privacy' : s.status}`} role="status" aria-live="polite">
        {statusText()}
      </span>
      {menuOpen.value ? (
        <Menu />
      ) : (
        <>
          <AskField />
          <Attachments />
          <Toggle
            on={s.voiceOn}
            label={t.value('bar.microphone')}
            icon={s.voiceOn ? 'mic' : 'mic-off'}
            onToggle={() => dispatchIslandAction({ type: 'voice' })}
          />
          <Toggle
            on={s.speakReplies}
            label={t.value('bar.speaker')}
            icon={s.speakReplies ? 'speaker' : 'speaker-off'}
            onToggle={() => dispatchIslandAction({ type: 'setting', key: 'speakReplies', value: !s.speakReplies })}
          />
          {s.jobs.length > 0 && (
            <button type="button" class="chip" onClick={() => void setForm('expanded')}>
              {t.value('bar.jobs', { n: running || s.jobs.length })}
            </button>
          )}
          <button
            type="button"
            role="switch"
            class="privacy"
            aria-checked={privacy.value}
            title={t.value('bar.privacyHint')}
            onClick={() => void togglePrivacy()}
          >
            <Icon name={privacy.value ? 'eye-off' : 'eye'} />
            <span>{t.value('bar.privacy')}</span>
          </button>
          <button
            type="button"
            class="icon"
            aria-expanded={form.value === 'expanded'}
            aria-label={form.value === 'expanded' ? t.value('bar.collapse') : t.value('bar.expand')}
            title={form.value === 'expanded' ? t.value('bar.collapse') : t.value('bar.expand')}
            onClick={() => void toggleExpanded()}
          >
            <Icon name={form.value === 'expanded' ? 'chevron-up' : 'chevron-down'} />
          </button>
          <button
            type="button"
            class="icon"
            aria-haspopup="menu"
            aria-label={t.value('bar.menu')}
            title={t.value('bar.menu')}
            onClick={() => showMenu(true)}
          >
            <Icon name="more" />
          </button>
        </>
      )}
    </div>
  );
}
