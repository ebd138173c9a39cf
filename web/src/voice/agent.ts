// Where a heard request goes: the agent loop's turn. Until an agent loop
// takes the port, the request goes the way a typed one does (the loops'
// submit hook), so it is shown and kept in the conversation.

import { loops } from '../state/loops';

export type TurnEnd = 'done' | 'stopped' | 'failed' | 'early';

export interface TurnOutcome {
  end: TurnEnd;
  reply: string;
  error?: string;
}

export interface AgentPort {
  // One spoken request; its reply grows in the conversation as it streams.
  send(text: string, replyTo?: string): Promise<TurnOutcome>;
  // A turn is running.
  busy(): boolean;
}

const viaHooks: AgentPort = {
  send(text, replyTo) {
    loops().submit(replyTo ? { text, replyTo } : { text });
    return Promise.resolve({ end: 'early', reply: '' });
  },
  busy: () => false,
};

let port: AgentPort = viaHooks;

export function agent(): AgentPort {
  return port;
}

// Answers a function that puts the previous port back.
export function useAgentPort(next: AgentPort): () => void {
  const before = port;
  port = next;
  return () => {
    port = before;
  };
}
