// @vitest-environment node
import { signal } from '@preact/signals';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { activity, assistant, dropCard, resetAssistant, setJobs, showCard } from './assistant';
import { characters, chooseCharacter, DEFAULT_CHARACTER } from './characters';
import { plugActivity, type Activity, type Source } from './status';
import { useBridge } from '../bridge';
import { installFakeBridge } from '../bridge/fake';

describe('the status, derived from what each loop is doing', () => {
  const doing = { turn: signal<Activity | null>(null), voice: signal<Activity | null>(null), tool: signal<Activity | null>(null) };
  let unplug: (() => void)[] = [];
  beforeEach(() => {
    resetAssistant();
    for (const s of Object.values(doing)) s.value = null;
    unplug = (Object.keys(doing) as (keyof typeof doing & Source)[]).map((k) => plugActivity(k, () => doing[k].value));
  });
  afterEach(() => unplug.forEach((u) => u()));

  it.each<[string, Partial<Record<keyof typeof doing, Activity>>, boolean, Activity]>([
    ['nothing', {}, false, { status: 'idle' }],
    ['the tool starting', { tool: { status: 'working', label: 'Starting' } }, false, { status: 'working', label: 'Starting' }],
    ['a card over the tool', { tool: { status: 'working', label: 'Starting' } }, true, { status: 'needs_you' }],
    ['listening over a card', { voice: { status: 'listening' } }, true, { status: 'listening' }],
    ['a turn over listening', { voice: { status: 'listening' }, turn: { status: 'thinking', label: 'Thinking' } }, false, { status: 'thinking', label: 'Thinking' }],
  ])('%s', (_, now, card, want) => {
    for (const [k, v] of Object.entries(now)) doing[k as keyof typeof doing].value = v;
    if (card) showCard({ id: 'c', kind: 'notice', title: 'Look', actions: [] }, () => {});
    expect(activity.value).toEqual(want);
  });

  it('goes back to what is true once a state ends, leaving no label behind', () => {
    doing.voice.value = { status: 'listening', label: 'Hearing you' };
    doing.turn.value = { status: 'working', label: 'Reading the log' };
    expect(assistant.value).toMatchObject({ status: 'working', label: 'Reading the log' });
    doing.turn.value = null;
    expect(assistant.value).toMatchObject({ status: 'listening', label: 'Hearing you' });
    setJobs([{ id: 'j-1', title: 'Weekly report', state: 'needs_you' }]);
    doing.voice.value = null;
    expect(assistant.value.status).toBe('needs_you');
    expect(assistant.value.label).toBeUndefined();
    setJobs([]);
    showCard({ id: 'c', kind: 'notice', title: 'Look', actions: [] }, () => {});
    dropCard('c');
    expect(assistant.value.status).toBe('idle');
  });

  it("greets with the active character's name in the island at once", async () => {
    installFakeBridge().on('set_active_character_id', () => null).on('character_get_avatar', () => ({ file_name: 'mira.png', mime_type: 'image/png', base64: '' }));
    characters.value = [{ name: 'Mira', file_name: 'mira' } as (typeof characters.value)[number]];
    await chooseCharacter('mira');
    expect(assistant.value.greeting).toBe('Mira');
    await chooseCharacter(DEFAULT_CHARACTER);
    expect(assistant.value.greeting).toBeUndefined();
    characters.value = [];
    useBridge(null);
  });
});
