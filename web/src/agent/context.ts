// What the agent is told besides the request: the app in front and what the
// memory holds about it and about the question; and, after a typed turn, the
// exchange kept for later recall. Nothing of the screen or the apps is read
// while privacy is on.

import { errorText, failureOf, invoke, type ActiveAppInfo, type Character, type MemoryHit } from '../bridge';
// The app in front and what the memory holds about it (the root module's).
import { activeApp, appRecall, recallForApp, sawActiveApp } from '../state/activeApp';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';

// The character the person talks to, for the memory's namespaces.
export function characterId(): string | null {
  return activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
}

// The active character's card as the session's instructions, so the agent
// answers as that character; null for the assistant itself. A card that
// cannot be read starts the session without it (the failure is its text).
export async function characterPrompt(fileName: string): Promise<{ prompt: string | null; failure: string | null }> {
  let card: Character;
  try {
    card = await invoke('character_get', { fileName });
  } catch (e) {
    return { prompt: null, failure: errorText(e) };
  }
  const field = (k: 'description' | 'personality' | 'scenario' | 'mes_example') => (card[k] || card.data?.[k] || '').trim();
  const name = (card.name || card.data?.name || fileName).trim();
  const lines = [`You are ${name}. Stay in character in every reply.`];
  const description = field('description');
  if (description) lines.push('', description);
  for (const [label, k] of [['Personality', 'personality'], ['Scenario', 'scenario']] as const) {
    const text = field(k);
    if (text) lines.push('', `${label}: ${text}`);
  }
  const examples = field('mes_example');
  if (examples) lines.push('', 'Example messages:', examples);
  return { prompt: lines.join('\n'), failure: null };
}

export interface TurnContext {
  app: ActiveAppInfo | null;
  memories: MemoryHit[];
  // Texts of the calls that failed; the turn goes on without their part.
  failures: string[];
}

export const RECALL_LIMIT = 3;

// voice_memory_recall answers the hits as JSON text.
export function parseHits(text: string): MemoryHit[] {
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? (v.filter((h) => h && typeof h === 'object' && typeof h.summary === 'string') as MemoryHit[]) : [];
  } catch {
    return [];
  }
}

export async function gatherContext(question: string, options: { privacy: boolean; spoken: boolean }): Promise<TurnContext> {
  const failures: string[] = [];
  const attempt = async <T>(call: () => Promise<T>, fallback: T): Promise<T> => {
    try {
      return await call();
    } catch (e) {
      failures.push(errorText(e));
      return fallback;
    }
  };
  let app: ActiveAppInfo | null = null;
  let forApp: MemoryHit[] = [];
  if (!options.privacy) {
    app = await attempt(() => invoke('get_active_app_context'), activeApp.value);
    if (app) sawActiveApp(app);
    if (app && appRecall.value.length) {
      forApp = appRecall.value;
    } else if (app) {
      forApp = await attempt(() => recallForApp(app!, characterId()), []);
    }
  }
  const namespace = options.spoken ? 'voice' : 'chat';
  const about = parseHits(
    await attempt(() => invoke('voice_memory_recall', { queryText: question, limit: RECALL_LIMIT, namespace, characterId: characterId() }), '[]'),
  );
  const seen = new Set<string>();
  const memories = [...about, ...forApp].filter((h) => (seen.has(h.id) ? false : (seen.add(h.id), true)));
  return { app, memories, failures };
}

// The message the agent receives: the request, after a short block of what
// it should know. Without context it is the request alone.
export function composeMessage(question: string, context: TurnContext, extras: string[] = []): string {
  const lines: string[] = [];
  if (context.app) lines.push(`Frontmost app: ${context.app.name}${context.app.url ? ` (${context.app.url})` : ''}`);
  if (context.memories.length) {
    lines.push('Related memories:');
    for (const m of context.memories) lines.push(`- ${m.summary}`);
  }
  lines.push(...extras);
  if (!lines.length) return question;
  return `<context>\n${lines.join('\n')}\n</context>\n\n${question}`;
}

export const EXCHANGE_IMPORTANCE = 0.5;

// A typed exchange, kept for recall ("chat"); spoken ones are the voice
// loop's. The failure text, or null.
export async function storeExchange(question: string, reply: string, conversationId: string): Promise<string | null> {
  const labels = ['chat'];
  if (activeApp.value) labels.push(activeApp.value.name);
  return failureOf(invoke('voice_memory_store_exchange', {
      userText: question,
      aiSummary: reply,
      labels,
      importance: EXCHANGE_IMPORTANCE,
      sessionId: conversationId,
      namespace: 'chat',
      characterId: characterId(),
    }));
}
