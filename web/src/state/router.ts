// The client router over the route table (routes-config.json, also served as
// /routes-config.json). ":name" is a parameter; a trailing "?" makes the last
// segment optional. Layout routes count only through their children.

import { signal } from '@preact/signals';
import table from './routes-config.json';

export interface RouteEntry {
  key: string;
  name?: string;
  path: string;
  componentPath: string;
  hideInMenu?: boolean;
  position?: string;
  priority?: number;
  index?: boolean;
  routes?: RouteEntry[];
  // Set on flattened entries: the componentPath of the layout holding it.
  layout?: string;
}

export interface Match {
  route: RouteEntry;
  params: Record<string, string>;
}

export interface Location {
  match: Match | null;
  pathname: string;
  query: URLSearchParams;
}

export function flatten(
  routes: readonly RouteEntry[] | undefined,
  out: RouteEntry[] = [],
  layout?: string,
): RouteEntry[] {
  for (const route of routes ?? []) {
    if (route.routes?.length) flatten(route.routes, out, route.componentPath);
    else out.push(layout ? { ...route, layout } : route);
  }
  return out;
}

const segments = (path: string) => path.split('/').filter(Boolean);

export function matchPath(pattern: string, pathname: string): Record<string, string> | null {
  const want = segments(pattern);
  const have = segments(pathname);
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    let seg = want[i]!;
    const optional = i === want.length - 1 && seg.endsWith('?');
    if (optional) seg = seg.slice(0, -1);
    const part = have[i];
    if (part === undefined) return optional ? params : null;
    if (seg.startsWith(':')) {
      try {
        params[seg.slice(1)] = decodeURIComponent(part);
      } catch {
        params[seg.slice(1)] = part;
      }
    } else if (seg !== part) {
      return null;
    }
  }
  return have.length === want.length ? params : null;
}

export const ROUTES: RouteEntry[] = flatten((table as { routes: RouteEntry[] }).routes);

export function resolve(routes: readonly RouteEntry[], pathname: string): Match | null {
  for (const route of routes) {
    const params = matchPath(route.path, pathname);
    if (params) return { route, params };
  }
  return null;
}

const here = (): Location => ({
  match: resolve(ROUTES, location.pathname),
  pathname: location.pathname,
  query: new URLSearchParams(location.search),
});

export const current = signal<Location>(here());

// When the shown route was asked for (the page's start, then each move).
export const asked = { at: 0 };

export function navigate(path: string): void {
  asked.at = performance.now();
  history.pushState(null, '', path);
  current.value = here();
}

export function startRouter(): void {
  current.value = here();
  addEventListener('popstate', () => {
    asked.at = performance.now();
    current.value = here();
  });
}
