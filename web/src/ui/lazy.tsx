// A part of a page loaded when it is first shown: nothing shows until its
// script has come (Vite puts it in a chunk of its own), then it renders as
// if it had been there. One load per part, however often it is shown.

import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): FunctionComponent<P> & { preload(): Promise<void> } {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const preload = () =>
    (loading ??= load().then(
      (view) => void (loaded = view),
      (e: unknown) => {
        // A later showing tries again.
        loading = null;
        console.error('a part of the page could not be loaded', e);
      },
    ));
  const Part = (props: P) => {
    const [, redraw] = useState(0);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      void preload().then(() => live && loaded && redraw((n) => n + 1));
      return () => {
        live = false;
      };
    }, []);
    const View = loaded;
    return View ? <View {...props} /> : null;
  };
  return Object.assign(Part, { preload });
}
