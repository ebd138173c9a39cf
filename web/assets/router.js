// A small client router over the route table in /routes-config.json.
// ":name" is a parameter; a trailing "?" makes the last segment optional.

const BUILT_IN = [
  { key: 'desktop-bar', path: '/desktop-bar', componentPath: 'views/desktop-bar' },
  { key: 'connect-connector', path: '/connect-connector/:templateKey', componentPath: 'views/connect-connector' },
  { key: 'home', path: '/', componentPath: 'views/home' },
  { key: 'chat-session', path: '/c/:sessionId', componentPath: 'views/chat-session' },
  { key: 'settings', path: '/settings', componentPath: 'views/settings' },
];

// Leaf routes in table order; a layout route counts only through its children.
export function flatten(routes, out = []) {
  for (const route of routes ?? []) {
    if (Array.isArray(route.routes) && route.routes.length) flatten(route.routes, out);
    else out.push(route);
  }
  return out;
}

function segments(path) {
  return path.split('/').filter(Boolean);
}

export function matchPath(pattern, pathname) {
  const want = segments(pattern);
  const have = segments(pathname);
  const params = {};
  for (let i = 0; i < want.length; i++) {
    let seg = want[i];
    const optional = i === want.length - 1 && seg.endsWith('?');
    if (optional) seg = seg.slice(0, -1);
    if (i >= have.length) return optional ? params : null;
    if (seg.startsWith(':')) {
      try {
        params[seg.slice(1)] = decodeURIComponent(have[i]);
      } catch {
        params[seg.slice(1)] = have[i];
      }
    } else if (seg !== have[i]) {
      return null;
    }
  }
  return have.length === want.length ? params : null;
}

export async function loadRoutes() {
  try {
    const res = await fetch('/routes-config.json');
    const table = JSON.parse(await res.text());
    const leaves = flatten(table.routes);
    if (leaves.length) return leaves;
  } catch {
    // fall through to the routes the page knows by itself
  }
  return BUILT_IN;
}

export function resolve(routes, pathname) {
  for (const route of routes) {
    const params = matchPath(route.path, pathname);
    if (params) return { route, params };
  }
  return null;
}

export function createRouter(routes, render) {
  const go = () => render(resolve(routes, location.pathname), new URLSearchParams(location.search));
  addEventListener('popstate', go);
  document.addEventListener('click', (e) => {
    const a = e.target.closest?.('a[data-route]');
    if (!a || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey) return;
    e.preventDefault();
    history.pushState(null, '', a.getAttribute('href'));
    go();
  });
  go();
  return {
    navigate(path) {
      history.pushState(null, '', path);
      go();
    },
  };
}
