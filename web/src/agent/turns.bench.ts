// What one streamed part of a reply costs the page: reading the message,
// growing the reply in the conversation and the island's row, and the
// island's JSON that the next frame pushes. Run with `npx vitest bench --run`.

import { bench, describe } from 'vitest';
import { assistant } from '../state/assistant';
import { islandPayload } from '../state/island';
import { sendTurn } from './turns';
import { AgentRig, resetAgent } from './testing';

resetAgent();
const rig = new AgentRig();
void sendTurn('Tell me a long story');
const turn = await rig.turn();
// A reply already some pages long, as late parts of a long answer meet it.
for (let i = 0; i < 400; i++) turn.say('delta', { text: `Sentence number ${i} of the story, with **a mark** in it. ` });

describe('a streamed reply', () => {
  bench('one part, and the island state its frame pushes', () => {
    turn.say('delta', { text: 'And then, a few more words. ' });
    JSON.stringify(islandPayload(assistant.peek()));
  });
});
