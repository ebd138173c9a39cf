// The only way the pages reach the native side: the page API object the
// web view installs as window.__TALVEX__ = { invoke(cmd, args), listen(event, handler) }.

export function nativeBridge() {
  const api = globalThis.__TALVEX__;
  return api && typeof api.invoke === 'function' && typeof api.listen === 'function' ? api : null;
}

export function hasBridge() {
  return nativeBridge() !== null;
}

export class NoBridgeError extends Error {
  constructor(cmd) {
    super(`no native bridge (${cmd})`);
    this.name = 'NoBridgeError';
  }
}

// Resolves with the command's JSON answer; rejects with its error text.
export function invoke(cmd, args = {}) {
  const api = nativeBridge();
  if (!api) return Promise.reject(new NoBridgeError(cmd));
  return Promise.resolve(api.invoke(cmd, args));
}

// Resolves with an unlisten function; without a bridge nothing is heard.
export async function listen(event, handler) {
  const api = nativeBridge();
  if (!api) return () => {};
  const unlisten = await api.listen(event, handler);
  return typeof unlisten === 'function' ? unlisten : () => {};
}

// Subscribes to every event, all at once; resolves when all stand.
export async function listenAll(handlers) {
  const entries = Object.entries(handlers);
  const unlisteners = await Promise.all(entries.map(([event, h]) => listen(event, h)));
  return () => unlisteners.forEach((u) => u());
}
