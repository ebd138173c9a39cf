// The dashboard's sections, in the order the side bar lists them. Each one is
// a route under the layout in routes-config.json with the same key, path and
// componentPath; its view loads when the section is first opened.

import type { ViewLoader } from '../ui/view';

export interface Section {
  key: string;
  path: string;
  componentPath: string;
  // Translation key of its name in the side bar.
  label: string;
  icon: string;
  // 'end' sections sit at the foot of the side bar.
  place: 'main' | 'end';
  view: ViewLoader;
}

export const SECTIONS: readonly Section[] = [
  {
    key: 'today',
    path: '/',
    componentPath: 'views/today',
    label: 'menu.today',
    icon: 'today',
    place: 'main',
    view: () => import('../activity/TodaySection').then((m) => m.TodaySection),
  },
  {
    key: 'memory',
    path: '/memory',
    componentPath: 'views/memory',
    label: 'menu.memory',
    icon: 'memory',
    place: 'main',
    view: () => import('../memory/MemorySection').then((m) => m.MemorySection),
  },
  {
    key: 'characters',
    path: '/characters',
    componentPath: 'views/characters',
    label: 'menu.characters',
    icon: 'characters',
    place: 'main',
    view: () => import('../characters/CharactersSection').then((m) => m.CharactersSection),
  },
  {
    key: 'extensions',
    path: '/extensions',
    componentPath: 'views/extensions',
    label: 'menu.extensions',
    icon: 'extensions',
    place: 'main',
    view: () => import('../extensions/ExtensionsSection').then((m) => m.ExtensionsSection),
  },
  {
    key: 'settings',
    path: '/settings',
    componentPath: 'views/settings',
    label: 'menu.settings',
    icon: 'settings',
    place: 'end',
    view: () => import('./Settings').then((m) => m.Settings),
  },
];

// The section a path belongs to ("/characters/x" is in Characters).
export function sectionOf(pathname: string): Section | undefined {
  let best: Section | undefined;
  for (const s of SECTIONS) {
    const inside = s.path === '/' ? pathname === '/' : pathname === s.path || pathname.startsWith(`${s.path}/`);
    if (inside && (!best || s.path.length > best.path.length)) best = s;
  }
  return best;
}
