// The one way the pages reach the native side. The web view installs the page
// API as window.__TALVEX__ = { invoke, listen, Channel } before any page
// script; tests install a fake one with `useBridge`.

import type { AnswerOf, ArgsOf, CallName, ChannelCommand, ChannelMessages } from './commands';
import { PAYLOAD_CHECKS, type EventName, type EventPayloads } from './events';
import type { PageChannel } from './records';

export interface NativeEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface PageApi {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): (() => void) | Promise<() => void>;
  Channel: new (onmessage?: (message: unknown) => void) => PageChannel;
}

declare global {
  interface Window {
    __TALVEX__?: PageApi;
  }
}

let injected: PageApi | null = null;

// Tests: talk to `api` instead of the web view's page API (null undoes it).
export function useBridge(api: PageApi | null): void {
  injected = api;
}

export function pageApi(): PageApi | null {
  if (injected) return injected;
  const api = (globalThis as { __TALVEX__?: PageApi }).__TALVEX__;
  return api && typeof api.invoke === 'function' && typeof api.listen === 'function' ? api : null;
}

export function hasBridge(): boolean {
  return pageApi() !== null;
}

// A failed call: the message is the native side's error text, unchanged.
export class BridgeError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = 'BridgeError';
    this.command = command;
  }
}

export const NO_BRIDGE = 'no native bridge';

// The text to show for any failure.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The failure text of a call, or null when it worked: for intents whose
// answer is nothing but whether it went through.
export async function failureOf(call: Promise<unknown>): Promise<string | null> {
  try {
    await call;
    return null;
  } catch (e) {
    return errorText(e);
  }
}

type ArgsParam<C extends CallName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export async function invoke<C extends CallName>(cmd: C, ...args: ArgsParam<C>): Promise<AnswerOf<C>> {
  const api = pageApi();
  if (!api) throw new BridgeError(cmd, NO_BRIDGE);
  try {
    return (await api.invoke(cmd, args[0] ?? {})) as AnswerOf<C>;
  } catch (error) {
    throw new BridgeError(cmd, errorText(error));
  }
}

export type Unlisten = () => void;

// Hears one native event; a payload of the wrong shape is dropped with a
// warning. Without a bridge nothing is heard.
export function listen<E extends EventName>(name: E, handler: (payload: EventPayloads[E]) => void): Unlisten {
  const api = pageApi();
  if (!api) return () => {};
  const check = PAYLOAD_CHECKS[name];
  let active = true;
  let stop: Unlisten = () => {};
  const result = api.listen(name, (event) => {
    if (!active) return;
    const payload = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
    if (!check(payload)) {
      console.warn(`ignoring ${name}: unexpected payload`, payload);
      return;
    }
    handler(payload as EventPayloads[E]);
  });
  if (typeof result === 'function') stop = result;
  else void Promise.resolve(result).then((u) => (active ? (stop = u) : u()));
  return () => {
    active = false;
    stop();
  };
}

// Many events at once; the answer stops them all.
export function listenAll(handlers: { [E in EventName]?: (payload: EventPayloads[E]) => void }): Unlisten {
  const stops = (Object.keys(handlers) as EventName[]).map((name) =>
    listen(name, handlers[name] as (payload: EventPayloads[typeof name]) => void),
  );
  return () => stops.forEach((stop) => stop());
}

export interface Stream<C extends ChannelCommand> {
  // The command's own answer (for the job watch: the jobs at that moment).
  done: Promise<AnswerOf<C>>;
  close(): void;
}

// A streaming command: `onMessage` hears every message of its channel until
// it is closed. The channel argument is made here.
export function stream<C extends ChannelCommand>(
  cmd: C,
  args: Omit<ArgsOf<C>, 'onEvent'> & { onEvent?: never },
  onMessage: (message: ChannelMessages[C]) => void,
): Stream<C> {
  const api = pageApi();
  if (!api) return { done: Promise.reject(new BridgeError(cmd, NO_BRIDGE)), close() {} };
  let open = true;
  const channel = new api.Channel((message) => {
    if (open) onMessage(message as ChannelMessages[C]);
  });
  const done = (async () => {
    try {
      return (await api.invoke(cmd, { ...args, onEvent: channel })) as AnswerOf<C>;
    } catch (error) {
      throw new BridgeError(cmd, errorText(error));
    }
  })();
  return {
    done,
    close() {
      open = false;
      channel.close();
    },
  };
}
