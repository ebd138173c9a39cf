// The page API: window.__TALVEX__ = { invoke, listen, Channel }.
// Installed before any page script. Calls go to the native side as one JSON
// text through the "talvex" script message handler, the call id first; the
// native side answers by evaluating window.__TALVEX_IPC__.answer / emit /
// channel.
//
// Call ids carry a random key of this page load, so a script that posts to
// the handler itself, or calls answer(), cannot settle a pending call; the
// functions the API uses are taken before any page script can replace them.
(() => {
  'use strict';
  if (window.__TALVEX__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.talvex;
  if (!handler) return;

  const stringify = JSON.stringify;
  const post = handler.postMessage.bind(handler);
  const callKey = (() => {
    const bytes = new Uint8Array(16);
    try {
      crypto.getRandomValues(bytes);
    } catch (_) {
      for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
    }
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  })();

  const pending = Object.create(null); // call id -> { resolve, reject }
  const channels = new Map();
  const listeners = new Map(); // event name -> Map(listener id -> handler)
  let nextCall = 1;
  let nextChannel = 1;
  let nextListener = 1;

  const reportError = (what, error) => {
    try { console.error(`__TALVEX__: ${what}`, error); } catch (_) { /* no console */ }
  };

  const bytesOf = (value) => {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  };

  const base64Of = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };

  // A per-call channel for streamed answers: pass it among the arguments
  // (it travels as its reference) and read messages through onmessage.
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return `__CHANNEL__:${this.id}`; }
  }

  // Resolves with the command's answer; rejects with its error text.
  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = `${callKey}-${nextCall}`;
      nextCall += 1;
      let message;
      try {
        const bytes = bytesOf(args);
        message = bytes
          ? stringify({ id, cmd: String(cmd), bytes: base64Of(bytes) })
          : stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      pending[id] = { resolve, reject };
      try {
        post(message);
      } catch (error) {
        delete pending[id];
        reject(String(error && error.message ? error.message : error));
      }
    });
  }

  // Calls handler({ event, id, payload }) for each event of that name sent
  // to this window; returns the function that stops it.
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const forName = listeners.get(name);
      if (!forName) return;
      forName.delete(id);
      if (forName.size === 0) listeners.delete(name);
    };
  }

  const ipc = {
    answer(id, ok, value) {
      if (typeof id !== 'string') return;
      const call = pending[id];
      if (!call) return;
      delete pending[id];
      (ok ? call.resolve : call.reject)(value);
    },
    emit(event, payload) {
      const forName = listeners.get(event);
      if (!forName) return;
      for (const [id, handler] of [...forName]) {
        try { handler({ event, id, payload }); } catch (error) { reportError(`listener of ${event} failed`, error); }
      }
    },
    channel(id, message) {
      const channel = channels.get(id);
      if (!channel) return;
      try { channel.onmessage(message); } catch (error) { reportError(`channel ${id} handler failed`, error); }
    },
  };

  Object.defineProperty(window, '__TALVEX_IPC__', { value: Object.freeze(ipc) });
  Object.defineProperty(window, '__TALVEX__', { value: Object.freeze({ invoke, listen, Channel }) });
})();
