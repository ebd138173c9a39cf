// Settings, grouped as a person looks for them: one group shown at a time,
// chosen in the tab row (also from the address: /settings?group=keys, with
// &focus=<id> giving the keys to that control of the group, scrolled to).

import { signal } from '@preact/signals';
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { t } from '../state/i18n';
import type { ViewProps } from '../ui/view';
import { askedNow, sayShown } from './shown';
import { AboutGroup } from './AboutGroup';
import { AgentGroup } from './AgentGroup';
import { KeysGroup } from './KeysGroup';
import { LooksGroup } from './LooksGroup';
import { PrivacyGroup } from './PrivacyGroup';
import { VoiceGroup } from './VoiceGroup';

export const GROUPS = ['voice', 'agent', 'privacy', 'look', 'keys', 'about'] as const;
export type Group = (typeof GROUPS)[number];
const isGroup = (g: unknown): g is Group => (GROUPS as readonly unknown[]).includes(g);

export const group = signal<Group>('voice');

const VIEWS: Record<Group, () => preact.JSX.Element> = {
  voice: VoiceGroup,
  agent: AgentGroup,
  privacy: PrivacyGroup,
  look: LooksGroup,
  keys: KeysGroup,
  about: AboutGroup,
};

export function SettingsPage({ location }: ViewProps) {
  const asked = location.query.get('group');
  // Before the first paint, so the asked group is the one shown.
  useMemo(() => {
    if (isGroup(asked)) group.value = asked;
  }, [asked]);
  const Shown = VIEWS[group.value];
  const panel = useRef<HTMLDivElement>(null);
  const focus = location.query.get('focus');
  useEffect(() => {
    // Only a control of the shown group: the address names no other.
    const wanted = focus ? document.getElementById(focus) : null;
    if (wanted && panel.current?.contains(wanted)) wanted.focus();
  }, [focus]);
  useEffect(() => sayShown(`settings/${group.value}`), [group.value]);
  return (
    <main class="page settings-page" aria-labelledby="settings-title">
      <h1 id="settings-title">{t.value('settings:title')}</h1>
      <div class="tabs" role="tablist" aria-label={t.value('settings:groups')}>
        {GROUPS.map((g) => (
          <button
            key={g}
            type="button"
            role="tab"
            id={`tab-${g}`}
            aria-selected={group.value === g}
            aria-controls="settings-group"
            class={group.value === g ? 'tab on' : 'tab'}
            onClick={() => {
              askedNow();
              group.value = g;
            }}
          >
            {t.value(`settings:group.${g}`)}
          </button>
        ))}
      </div>
      <div ref={panel} id="settings-group" role="tabpanel" aria-labelledby={`tab-${group.value}`}>
        <Shown />
      </div>
    </main>
  );
}
