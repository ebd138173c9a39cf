// The popover's content: the agent's state, what waits for the person, the
// jobs, the conversation and what the agent may see.

import { AgentPanel } from './AgentPanel';
import { Conversation } from './Conversation';
import { DriveBanner } from './DriveBanner';
import { Cards, Jobs } from './Jobs';
import { ScreenTools } from './ScreenTools';
import './agent.css';

export function AgentPopover() {
  return (
    <>
      <AgentPanel />
      <DriveBanner />
      <Cards />
      <Jobs />
      <Conversation />
      <ScreenTools />
    </>
  );
}
