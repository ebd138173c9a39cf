// The dashboard window: the side bar of sections and the open one beside it.

import type { ComponentChildren } from 'preact';
import { t } from '../app/i18n';
import type { ViewProps } from '../app/views';
import { Icon } from '../bar/Icon';
import { Link } from './Link';
import { SECTIONS, sectionOf, type Section } from './sections';
import './page.css';
import './shell.css';

function Entry({ section, open }: { section: Section; open: boolean }) {
  return (
    <li>
      <Link href={section.path} current={open} class="dash-nav-item">
        <Icon name={section.icon} size={18} />
        <span>{t.value(section.label)}</span>
      </Link>
    </li>
  );
}

export function Shell({ location, children }: ViewProps & { children?: ComponentChildren }) {
  const open = sectionOf(location.pathname);
  const list = (place: Section['place']) =>
    SECTIONS.filter((s) => s.place === place).map((s) => <Entry key={s.key} section={s} open={s === open} />);
  return (
    <div class="dash">
      <nav class="dash-nav" aria-label={t.value('dashboard.sections')}>
        <p class="dash-brand">{t.value('appName')}</p>
        <ul>{list('main')}</ul>
        <ul class="dash-nav-end">{list('end')}</ul>
      </nav>
      <div class="dash-main" data-section={open?.key ?? ''}>
        {children}
      </div>
    </div>
  );
}
