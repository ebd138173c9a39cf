export { BridgeError, NO_BRIDGE, errorText, failureOf, hasBridge, invoke, listen, listenAll, pageApi, stream, useBridge } from './bridge';
export type { NativeEvent, PageApi, Stream, Unlisten } from './bridge';
export type { AnswerOf, ArgsOf, CallName, CommandName, Commands } from './commands';
export type { EventName, EventPayloads, VoiceOutEvent } from './events';
export type * from './records';
