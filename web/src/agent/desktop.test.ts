import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { dispatchIslandAction } from '../state/actions';
import { assistant, conversation } from '../state/assistant';
import { startAgentLoop } from './loop';
import { drawingsShown, drive, readDesktopRequest } from './desktop';
import { pending } from './screen';
import { AgentRig, resetAgent, until } from './testing';

const ACTIONS = ['hide_main_bar', 'begin_agent_fill', 'end_agent_fill', 'cursor_move_to', 'cursor_click', 'keyboard_type', 'keyboard_type_fields', 'keyboard_paste', 'visual_overlay_draw', 'visual_overlay_clear', 'visual_overlay_capture', 'visual_overlay_command', 'cursor_takeback_stop'];
const lastLine = () => conversation.value[conversation.value.length - 1];

describe('acting on the screen', () => {
  let rig: AgentRig;
  let stop: () => void;
  let order: string[];
  beforeEach(() => {
    resetAgent();
    rig = new AgentRig();
    order = [];
    for (const name of ACTIONS) {
      rig.fake.on(name as 'cursor_click', () => {
        order.push(name);
        return null;
      });
    }
    rig.fake.on('visual_overlay_draw', () => {
      order.push('visual_overlay_draw');
      return { checked: true, because: [], moved: [], skipped: [{ id: 'm2', label: 'Save button', reason: 'gone', app: null, coveredBy: null }] };
    });
    stop = startAgentLoop();
  });
  afterEach(() => {
    stop();
    resetAgent();
  });

  it.each<[string, Json, string]>([
    ['an unknown step', { do: 'rm_rf' }, 'unknown step "rm_rf"'],
    ['a move without a place', { do: 'cursor_move_to', x: 'left' }, 'cursor_move_to needs x and y'],
    ['a click with another button', { do: 'cursor_click', button: 'Right' }, 'cursor_click: unknown button'],
    ['fields that are not texts', { steps: [{ do: 'keyboard_type_fields', fields: ['a', 2] }] }, 'keyboard_type_fields needs fields'],
    ['no steps', { steps: [] }, 'no steps'],
  ])('refuses %s as a whole', (_, request, why) => {
    expect(readDesktopRequest(request)).toBe(why);
  });

  it('fills a form inside one agent fill, after the bar steps aside, and shows who drives', async () => {
    dispatchIslandAction({ type: 'submit', text: 'Fill in the form' });
    const turn = await rig.turn();
    turn.say('desktop_action', {
      steps: [
        { do: 'cursor_move_to', x: 410.4, y: 220 },
        { do: 'cursor_click' },
        { do: 'keyboard_type_fields', fields: ['Ada', 'Lovelace'] },
      ],
    });
    await until(() => expect(order).toEqual(['hide_main_bar', 'begin_agent_fill', 'cursor_move_to', 'cursor_click', 'keyboard_type_fields', 'end_agent_fill']));
    expect(rig.fake.callsOf('cursor_move_to')[0]!.args).toEqual({ x: 410, y: 220 });
    expect(drive.value.state).toBe('driving');
    rig.fake.emit('cursor-control://takeback', { state: 'paused', reason: 'mouse', message: 'You took over - resume?', canResume: true, atMs: 1 });
    expect(drive.value).toEqual({ state: 'paused', reason: 'mouse' });
    rig.fake.emit('cursor-control://takeback', { state: 'idle', reason: null, message: null, canResume: false, atMs: 2 });
    expect(drive.value.state).toBeNull();
    turn.say('done', {});
    turn.end();
  });

  it('ends the fill when a step is refused, says why, and runs nothing after it', async () => {
    rig.fake.fail('cursor_click', 'the person took over the mouse and keyboard - agent control is paused until they resume');
    dispatchIslandAction({ type: 'submit', text: 'Click it' });
    const turn = await rig.turn();
    turn.say('desktop_action', { steps: [{ do: 'cursor_click' }, { do: 'keyboard_type', text: 'x' }] });
    await until(() => expect(order).toEqual(['hide_main_bar', 'begin_agent_fill', 'end_agent_fill']));
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', tone: 'error', text: 'agent:drive.failed' }));
    turn.say('done', {});
    turn.end();
    await until(() => expect(assistant.value.status).toBe('idle'));
  });

  it('draws without a fill, reports marks left out, and forgets drawings when cleared', async () => {
    dispatchIslandAction({ type: 'submit', text: 'Show me where' });
    const turn = await rig.turn();
    turn.say('desktop_action', { do: 'visual_overlay_draw', batch: { marks: [{ id: 'm1', kind: 'arrow' }] } });
    await until(() => expect(order).toEqual(['visual_overlay_draw']));
    await until(() => expect(lastLine()).toMatchObject({ role: 'notice', text: 'agent:drive.skipped' }));
    expect(drawingsShown.value).toBe(true);
    rig.fake.emit('visual-overlay://cleared', null);
    expect(drawingsShown.value).toBe(false);
    expect(lastLine()).toMatchObject({ text: 'agent:drive.cleared' });
    rig.fake.emit('visual-overlay://notice', { text: 'Marks hidden while you type' });
    expect(lastLine()).toMatchObject({ text: 'Marks hidden while you type' });
    turn.say('done', {});
    turn.end();
  });

  it('keeps the agent\'s own capture for its next request', async () => {
    rig.fake.on('visual_overlay_capture', () => [
      { screen: 1, displayId: 1, isPrimary: true, hasCursor: false, frame: { x: 0, y: 0, width: 10, height: 10 }, scaleFactor: 1, imageWidth: 10, imageHeight: 10, cursor: null, dataUrl: 'data:image/jpeg;base64,QQ==', captureId: 7 },
    ]);
    dispatchIslandAction({ type: 'submit', text: 'Look' });
    const turn = await rig.turn();
    turn.say('desktop_action', { do: 'visual_overlay_capture', maxEdge: 640 });
    await until(() => expect(pending.value.map((p) => p.images)).toEqual([['data:image/jpeg;base64,QQ==']]));
    expect(rig.fake.callsOf('visual_overlay_capture')[0]!.args).toEqual({ maxEdge: 640 });
    turn.say('done', {});
    turn.end();
  });
});
