// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { signal } from '@preact/signals';
import { assistant, resetAssistant, setJobs } from './assistant';
import { plugActivity, type Activity } from './status';
import { islandPayload, startIslandConductor, type Conductor } from './island';
import { ManualFrames } from './testing';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the island conductor', () => {
  let fake: FakeBridge;
  let frames: ManualFrames;
  let conductor: Conductor;
  let errors: (string | null)[];
  // A loop's state, as the status reads it.
  const doing = signal<Activity | null>(null);
  let unplug = () => {};
  beforeEach(() => {
    resetAssistant();
    doing.value = null;
    unplug = plugActivity('turn', () => doing.value);
    fake = installFakeBridge().on('island_update', () => null);
    frames = new ManualFrames();
    errors = [];
    conductor = startIslandConductor(frames, (e) => errors.push(e));
  });
  afterEach(() => {
    unplug();
    conductor.stop();
    useBridge(null);
  });

  it('pushes the state once at start and once per frame however many changes came', () => {
    frames.frame();
    doing.value = { status: 'thinking' };
    doing.value = { status: 'thinking', label: 'Looking it up' };
    doing.value = { status: 'thinking', label: 'Looking it up', summary: 'Three results' };
    frames.frame();
    const pushes = fake.callsOf('island_update').map((c) => c.args.state);
    expect(pushes).toEqual([
      { status: 'idle', jobs: [], cards: [], voiceOn: false, speakReplies: false },
      { status: 'thinking', label: 'Looking it up', summary: 'Three results', jobs: [], cards: [], voiceOn: false, speakReplies: false },
    ]);
  });

  it('sends nothing when a change leaves the state as it was, and schedules nothing while still', () => {
    frames.frame();
    setJobs([]);
    frames.frame();
    expect(fake.callsOf('island_update')).toHaveLength(1);
    expect(frames.queue).toHaveLength(0);
  });

  it('leaves absent members out, as the island reads them', () => {
    expect(islandPayload({ ...assistant.value, label: undefined, replyTo: { jobId: 'j', title: 'T' } })).toEqual({
      status: 'idle', jobs: [], cards: [], voiceOn: false, speakReplies: false, replyTo: { jobId: 'j', title: 'T' },
    });
  });

  it('reports a failed push and sends the state again on the next change', async () => {
    fake.fail('island_update', 'island gone');
    frames.frame();
    await settle();
    expect(errors).toEqual(['island gone']);
    fake.on('island_update', () => null);
    doing.value = { status: 'working' };
    frames.frame();
    await settle();
    expect(errors).toEqual(['island gone', null]);
    expect(fake.callsOf('island_update')).toHaveLength(2);
  });

  it('answers a request typed in the island through island_update', () => {
    frames.frame();
    fake.emit('island:action', { type: 'submit', text: 'what time is it?' });
    frames.frame();
    const last = fake.callsOf('island_update').at(-1)!.args.state as { status: string; cards: { title: string }[] };
    expect(last.status).toBe('needs_you');
    expect(last.cards.map((c) => c.title)).toEqual(['island.agentMissing']);
  });

  it('stops hearing the island once stopped', () => {
    conductor.stop();
    expect(fake.listening('island:action')).toBe(false);
  });
});
