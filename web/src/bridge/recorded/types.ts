// What a recording of the native side may hold: for each command the pages
// call, an answer of the type they read it as; for each event they hear, a
// payload of its type. A member the pages do not declare is an error too, so
// a renamed native member fails the type check twice.

import type { AnswerOf, CallName } from '../commands';
import type { EventName, EventPayloads } from '../events';

export interface Recorded {
  answers: { [C in CallName]?: AnswerOf<C> };
  events: { [E in EventName]?: EventPayloads[E] };
}
