// A stand-in for the web view's page API in tests: answers commands with
// handlers the test gives, records every call, and delivers events and
// channel messages on demand.

import type { AnswerOf, ArgsOf, CallName } from './commands';
import type { EventName, EventPayloads } from './events';
import { useBridge, type NativeEvent, type PageApi } from './bridge';
import type { PageChannel } from './records';
import { recordedAnswer, type RecordedCommand } from './recorded';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler<C extends CallName> = (args: ArgsOf<C>) => AnswerOf<C> | Promise<AnswerOf<C>>;

export class FakeBridge implements PageApi {
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, (args: never) => unknown>();
  private readonly listeners = new Map<string, Set<(e: NativeEvent) => void>>();
  private readonly channels = new Map<number, PageChannel>();
  private nextId = 1;

  // Answers `cmd` with `fn`; a throw (or a rejected promise) is its error text.
  on<C extends CallName>(cmd: C, fn: Handler<C>): this {
    this.handlers.set(cmd, fn as (args: never) => unknown);
    return this;
  }

  // Answers `cmd` as the native side did when it was recorded, with
  // `change` over it (recorded/answers.ts).
  recorded<C extends RecordedCommand>(cmd: C, change?: Parameters<typeof recordedAnswer<C>>[1]): this {
    return this.on(cmd, () => recordedAnswer(cmd, change));
  }

  // Answers `cmd` with the error text.
  fail(cmd: CallName, text: string): this {
    this.handlers.set(cmd, () => {
      throw text;
    });
    return this;
  }

  invoke = async (cmd: string, args: unknown = {}): Promise<unknown> => {
    // As the native side gets them: a channel travels as its reference.
    this.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown> });
    const fn = this.handlers.get(cmd);
    // The native side answers an unknown name this way.
    if (!fn) throw `Command ${cmd} not found`;
    return await fn(args as never);
  };

  listen = (event: string, handler: (e: NativeEvent) => void): (() => void) => {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)?.delete(handler);
  };

  // Any payload, so tests can send the wrong shape too.
  emit<E extends EventName>(event: E, payload: EventPayloads[E] | unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, id: this.nextId++, payload });
  }

  listening(event: string): boolean {
    return (this.listeners.get(event)?.size ?? 0) > 0;
  }

  // Sends `message` to the channel the last call of `cmd` was given.
  send(cmd: string, message: unknown): void {
    const call = [...this.calls].reverse().find((c) => c.cmd === cmd);
    const ref = /^__CHANNEL__:(\d+)$/.exec(String(call?.args.onEvent ?? ''));
    if (ref) this.channels.get(Number(ref[1]))?.onmessage(message);
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  readonly Channel = (() => {
    const channels = this.channels;
    let next = 1;
    return class implements PageChannel {
      readonly id = next++;
      onmessage: (message: unknown) => void;
      constructor(onmessage?: (message: unknown) => void) {
        this.onmessage = onmessage ?? (() => {});
        channels.set(this.id, this);
      }
      close() {
        channels.delete(this.id);
      }
      toJSON() {
        return `__CHANNEL__:${this.id}`;
      }
    };
  })();
}

// A fake bridge in place of the page API until `useBridge(null)`.
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  useBridge(fake);
  return fake;
}
