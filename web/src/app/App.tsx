// Shows the view of the current route, loading it first when it is not in
// the main bundle. A route under a layout is shown inside the layout's view,
// which stays put while the person moves between its routes.

import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { BarPage } from '../bar/BarPage';
import { t } from '../state/i18n';
import { asked, current } from '../state/router';
import { LAZY_VIEWS, type View } from './views';
import { NotFound } from './NotFound';

const loaded = new Map<string, View>();

function LazyView({ componentPath, children }: { componentPath: string; children?: ComponentChildren }) {
  const [view, setView] = useState<View | null>(() => loaded.get(componentPath) ?? null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (view) return;
    const load = LAZY_VIEWS[componentPath];
    if (!load) return;
    let live = true;
    load().then(
      (v) => {
        loaded.set(componentPath, v);
        if (live) setView(() => v);
      },
      (e: unknown) => live && setFailed(String(e)),
    );
    return () => {
      live = false;
    };
  }, [componentPath, view]);
  useEffect(() => {
    // For the page tests' log: how long the route took to show once asked for.
    if (view && !children) {
      console.info(`page: ${componentPath} shown ${Math.round(performance.now() - asked.at)} ms after it was asked for`);
    }
  }, [view, componentPath, children]);
  if (failed) return <p role="alert">{t.value('error', { message: failed })}</p>;
  if (!view) return <p class="loading" aria-busy="true">{t.value('loading')}</p>;
  const Shown = view;
  return <Shown location={current.value}>{children}</Shown>;
}

export function App() {
  const here = current.value;
  const route = here.match?.route;
  const path = route?.componentPath;
  useEffect(() => {
    document.body.dataset.route = route?.key ?? 'not-found';
  }, [route]);
  if (path === 'views/desktop-bar') return <BarPage />;
  if (path && LAZY_VIEWS[path]) {
    const inner = <LazyView key={path} componentPath={path} />;
    const layout = route?.layout;
    if (layout && LAZY_VIEWS[layout]) {
      return (
        <LazyView key={layout} componentPath={layout}>
          {inner}
        </LazyView>
      );
    }
    return inner;
  }
  return <NotFound location={here} />;
}
