import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useBridge, type ContextRecord, type UnifiedContext } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';
import { matchedWords, memory, namespace, recall } from './model';

const rec = (id: string, summary: string, ns = 'voice'): ContextRecord => ({
  id, summary, content_preview: '', labels: ['work'], importance: 0.7, created_at_unix_ms: 5, namespace: ns,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  activeCharacter.value = DEFAULT_CHARACTER;
  namespace.value = 'voice';
});
afterEach(() => useBridge(null));

describe('memory recall', () => {
  it('asks both recalls and says why each record came', async () => {
    const unified: UnifiedContext = { voice_exchanges: [rec('v1', 'Talked about the invoice')], recent_activity: [rec('a1', 'Opened the editor', 'activity')], active_alerts: [] };
    fake.on('recall_unified_context', () => unified).on('voice_memory_recall', () => JSON.stringify([rec('x1', 'The invoice is due Friday')]));
    activeCharacter.value = 'Ada';
    await recall('  the invoice ');
    expect(fake.callsOf('recall_unified_context')[0]!.args).toEqual({ queryText: 'the invoice', characterId: 'Ada' });
    expect(fake.callsOf('voice_memory_recall')[0]!.args).toEqual({ queryText: 'the invoice', limit: 8, namespace: 'voice', characterId: 'Ada' });
    const m = memory.value;
    expect(m.unified!.voice_exchanges[0]!.why).toEqual({ group: 'voice_exchanges', words: ['the', 'invoice'], labels: ['work'], importance: 0.7 });
    expect(m.unified!.recent_activity[0]!.why.group).toBe('recent_activity');
    expect(m.exchanges!.map((e) => e.record.id)).toEqual(['x1']);
  });

  it('one refusal leaves the other answer showing', async () => {
    fake.fail('recall_unified_context', 'memory store locked').on('voice_memory_recall', () => '[]');
    await recall('x');
    expect(memory.value).toMatchObject({ unified: null, unifiedError: 'memory store locked', exchanges: [], exchangesError: null });
  });

  it('an older answer arriving late is dropped', async () => {
    let release!: () => void;
    const late = new Promise<void>((r) => (release = r));
    fake.on('recall_unified_context', async ({ queryText }) => {
      if (queryText === 'old') await late;
      return { voice_exchanges: [rec(queryText, queryText)], recent_activity: [], active_alerts: [] };
    }).on('voice_memory_recall', () => '[]');
    const old = recall('old');
    await recall('new');
    release();
    await old;
    expect(memory.value.asked).toBe('new');
    expect(memory.value.unified!.voice_exchanges[0]!.record.id).toBe('new');
  });

  it('a blank question asks nothing', async () => {
    await recall('   ');
    expect(fake.calls).toHaveLength(0);
  });

  it('matched words are whole words of the question found in the record', () => {
    expect(matchedWords('Budget, plans?', { ...rec('1', 'The budget for Q3'), labels: ['plans'] })).toEqual(['budget', 'plans']);
  });
});
