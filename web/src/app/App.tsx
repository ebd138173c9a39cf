// Shows the view of the current route, loading it first when it is not in
// the main bundle.

import { useEffect, useState } from 'preact/hooks';
import { BarPage } from '../bar/BarPage';
import { t } from './i18n';
import { current } from './router';
import { LAZY_VIEWS, type View } from './views';
import { NotFound } from './NotFound';

const loaded = new Map<string, View>();

function LazyView({ componentPath }: { componentPath: string }) {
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
  if (failed) return <p role="alert">{t.value('error', { message: failed })}</p>;
  if (!view) return <p class="loading" aria-busy="true">{t.value('loading')}</p>;
  const Shown = view;
  return <Shown location={current.value} />;
}

export function App() {
  const here = current.value;
  const path = here.match?.route.componentPath;
  useEffect(() => {
    document.body.dataset.route = here.match?.route.key ?? 'not-found';
  }, [here]);
  if (path === 'views/desktop-bar') return <BarPage />;
  if (path && LAZY_VIEWS[path]) return <LazyView key={path} componentPath={path} />;
  return <NotFound location={here} />;
}
