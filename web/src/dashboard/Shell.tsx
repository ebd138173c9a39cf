// The dashboard window: the side bar of sections and the open one beside it.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../state/i18n';
import { navigate } from '../state/router';
import type { ViewProps } from '../ui/view';
import { Icon } from '../ui/Icon';
import { Link } from './Link';
import { SECTIONS, sectionOf, type Section } from './sections';
import '../ui/page.css';
import './shell.css';

// Ctrl with the section's number opens it.
export function sectionForKey(e: Pick<KeyboardEvent, 'ctrlKey' | 'altKey' | 'metaKey' | 'key'>): Section | undefined {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || !/^[1-9]$/.test(e.key)) return undefined;
  return SECTIONS[Number(e.key) - 1];
}

function Entry({ section, open, index }: { section: Section; open: boolean; index: number }) {
  return (
    <li title={t.value('dashboard.shortcut', { n: index + 1 })}>
      <Link href={section.path} current={open} class="dash-nav-item">
        <Icon name={section.icon} size={18} />
        <span>{t.value(section.label)}</span>
      </Link>
    </li>
  );
}

export function Shell({ location, children }: ViewProps & { children?: ComponentChildren }) {
  const open = sectionOf(location.pathname);
  const main = useRef<HTMLDivElement>(null);
  // A section opened from the keys or the side bar takes the keys, unless
  // it gave them to one of its fields itself.
  useEffect(() => {
    const here = main.current;
    if (!here) return;
    const active = document.activeElement;
    if (!active || active === document.body || !here.contains(active)) here.focus({ preventScroll: true });
  }, [open?.key]);
  useEffect(() => {
    // The other sections' code is fetched while the person reads this one,
    // so moving to one only has to draw it.
    const warm = setTimeout(() => {
      for (const s of SECTIONS) void s.view().catch(() => undefined);
    }, 500);
    const onKey = (e: KeyboardEvent) => {
      const section = sectionForKey(e);
      if (!section) return;
      e.preventDefault();
      navigate(section.path);
    };
    addEventListener('keydown', onKey);
    return () => {
      clearTimeout(warm);
      removeEventListener('keydown', onKey);
    };
  }, []);
  const list = (place: Section['place']) =>
    SECTIONS.map((s, i) => [s, i] as const)
      .filter(([s]) => s.place === place)
      .map(([s, i]) => <Entry key={s.key} section={s} open={s === open} index={i} />);
  return (
    <div class="dash">
      <nav class="dash-nav" aria-label={t.value('dashboard.sections')}>
        <p class="dash-brand">{t.value('appName')}</p>
        <ul>{list('main')}</ul>
        <ul class="dash-nav-end">{list('end')}</ul>
      </nav>
      <div class="dash-main" ref={main} tabIndex={-1} data-section={open?.key ?? ''}>
        {children}
      </div>
    </div>
  );
}
