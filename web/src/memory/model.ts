// The Memory section: one question asked of the unified recall (past
// exchanges, recent activity, active alerts) and of the exchange memory
// alone, each record with the reason it came back.

import { signal } from '@preact/signals';
import { errorText, invoke, type ContextRecord, type MemoryHit, type UnifiedContext } from '../bridge';
import { parseHits } from '../agent/context';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';

export type Group = keyof UnifiedContext;
export const GROUPS: readonly Group[] = ['voice_exchanges', 'recent_activity', 'active_alerts'];
export type Namespace = 'voice' | 'chat';
export const VOICE_LIMIT = 8;

export interface Why {
  group: Group | 'exchange';
  // Words of the question the record holds.
  words: string[];
  labels: string[];
  importance: number;
}

export interface Recalled {
  record: MemoryHit & { namespace?: string };
  why: Why;
}

export interface MemoryState {
  asked: string;
  busy: boolean;
  unified: Record<Group, Recalled[]> | null;
  unifiedError: string | null;
  exchanges: Recalled[] | null;
  exchangesError: string | null;
}

export const memory = signal<MemoryState>({ asked: '', busy: false, unified: null, unifiedError: null, exchanges: null, exchangesError: null });
export const namespace = signal<Namespace>('voice');

let serial = 0;

function characterId(): string | null {
  return activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
}

export function matchedWords(query: string, record: MemoryHit): string[] {
  const hay = `${record.summary}\n${record.content_preview}\n${record.labels.join(' ')}`.toLowerCase();
  const seen = new Set<string>();
  for (const w of query.toLowerCase().split(/[^\p{L}\p{N}]+/u)) {
    if (w.length > 1 && hay.includes(w)) seen.add(w);
  }
  return [...seen];
}

function explain(query: string, group: Why['group'], record: MemoryHit | ContextRecord): Recalled {
  return { record, why: { group, words: matchedWords(query, record), labels: record.labels, importance: record.importance } };
}

export async function recall(query: string): Promise<void> {
  const text = query.trim();
  const mine = ++serial;
  if (!text) {
    memory.value = { asked: '', busy: false, unified: null, unifiedError: null, exchanges: null, exchangesError: null };
    return;
  }
  memory.value = { ...memory.value, busy: true };
  const character = characterId();
  const [unified, exchanges] = await Promise.allSettled([
    invoke('recall_unified_context', { queryText: text, characterId: character }),
    invoke('voice_memory_recall', { queryText: text, limit: VOICE_LIMIT, namespace: namespace.value, characterId: character }),
  ]);
  if (mine !== serial) return;
  memory.value = {
    asked: text,
    busy: false,
    unified:
      unified.status === 'fulfilled'
        ? (Object.fromEntries(GROUPS.map((g) => [g, (unified.value[g] ?? []).map((r) => explain(text, g, r))])) as Record<Group, Recalled[]>)
        : null,
    unifiedError: unified.status === 'rejected' ? errorText(unified.reason) : null,
    exchanges: exchanges.status === 'fulfilled' ? parseHits(exchanges.value).map((r) => explain(text, 'exchange', r)) : null,
    exchangesError: exchanges.status === 'rejected' ? errorText(exchanges.reason) : null,
  };
}
