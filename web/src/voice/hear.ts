// From utterance to request: each utterance is transcribed on the machine,
// one after another in the order they were said, and what was heard becomes
// the person's turn: a skill the page answers itself, or a turn of the agent.
// After a spoken exchange the pair is kept in the voice memory.

import { errorText, invoke } from '../bridge';
import { t } from '../state/i18n';
import { activeApp } from '../state/activeApp';
import { activeCharacter, DEFAULT_CHARACTER } from '../state/characters';
import { addTurn } from '../state/assistant';
import { agent } from './agent';
import { stopAll, type Segment } from './listen';
import { forTranscription } from './samples';
import { matchSkill, runSkill } from './skills';
import { bargedIn, newTurn, resumeAfterBargeIn, speakText, stopSpeech } from './speak';
import { setVoice, voice } from './state';
import { say } from './state';

let chain: Promise<unknown> = Promise.resolve();
// Told of every spoken exchange once its reply is complete.
let onExchange: (question: string, reply: string) => void = () => {};
export function setExchangeListener(fn: (question: string, reply: string) => void): void {
  onExchange = fn;
}
let conversationId = `voice-${Date.now()}`;

export const EXCHANGE_IMPORTANCE = 0.6;

// All samples of several utterances, in order.
export function joined(segments: Segment[]): number[] {
  if (segments.length === 1) return segments[0]!.samples;
  return segments.flatMap((s) => s.samples);
}

// The text of one utterance (or of several joined), in the order asked.
// A piece of speech still going on is not counted as waiting for its text.
export function transcribe(samples: number[], counted = true): Promise<{ text: string; callMs: number }> {
  if (counted) setVoice({ transcribing: voice.value.transcribing + 1 });
  const run = async () => {
    const sent = performance.now();
    try {
      const text = await invoke('transcribe_audio_local', { args: { samples: forTranscription(samples), sampleRate: 16000 } });
      return { text: text.trim(), callMs: performance.now() - sent };
    } finally {
      if (counted) setVoice({ transcribing: Math.max(0, voice.value.transcribing - 1) });
    }
  };
  const next = chain.then(run, run);
  chain = next.catch(() => undefined);
  return next;
}

function characterId(): string | null {
  return activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value;
}

async function remember(question: string, reply: string): Promise<void> {
  const labels = ['voice'];
  if (activeApp.value) labels.push(activeApp.value.name);
  try {
    await invoke('voice_memory_store_exchange', {
      userText: question,
      aiSummary: reply,
      labels,
      importance: EXCHANGE_IMPORTANCE,
      sessionId: conversationId,
      namespace: 'voice',
      characterId: characterId(),
    });
  } catch (e) {
    addTurn({ role: 'notice', text: t.value('voice:notStored', { why: errorText(e) }) });
  }
}

// What was heard, as the person's request.
export async function heard(text: string, replyTo?: string): Promise<void> {
  setVoice({ heard: text });
  // Talked over the reply: it stops; otherwise what was not said is dropped.
  if (bargedIn()) await stopSpeech();
  else await newTurn();
  addTurn(replyTo ? { role: 'user', text, replyTo } : { role: 'user', text });
  const skill = matchSkill(text);
  if (skill) {
    const answer = await runSkill(skill);
    const line = addTurn({ role: 'assistant', text: answer });
    // Asked aloud, answered aloud.
    speakText(line.id, answer);
    onExchange(text, answer);
    await remember(text, answer);
    return;
  }
  const outcome = await agent().send(text, replyTo);
  if (outcome.end === 'done' && outcome.reply) {
    onExchange(text, outcome.reply);
    await remember(text, outcome.reply);
  }
}

// Long speech: the texts of the pieces of the utterance still running,
// asked for in order while the person goes on; what came so far is shown.
let pieces: { utterance: number; texts: Promise<{ text: string; callMs: number }>[] } | null = null;

export function onPiece(samples: number[], utterance: number): void {
  if (pieces?.utterance !== utterance) pieces = { utterance, texts: [] };
  const mine = pieces;
  mine.texts.push(transcribe(samples, false));
  Promise.all(mine.texts).then(
    (all) => {
      if (pieces === mine && all.length === mine.texts.length) setVoice({ heard: joinTexts(all.map((r) => r.text)) });
    },
    () => undefined,
  );
}

function joinTexts(texts: string[]): string {
  return texts.filter((x) => x).join(' ');
}

// The utterance's text: only its rest is left when its pieces went before.
async function textOf(segment: Segment): Promise<{ text: string; callMs: number }> {
  const early = segment.early;
  const mine = pieces;
  pieces = null;
  if (!early || mine?.utterance !== early.utterance || mine.texts.length !== early.pieces) return transcribe(segment.samples);
  const [before, last] = await Promise.all([Promise.all(mine.texts), transcribe(segment.samples.slice(early.upTo))]);
  return { text: joinTexts([...before.map((r) => r.text), last.text]), callMs: last.callMs };
}

// A hands-free utterance.
export async function onUtterance(segment: Segment): Promise<void> {
  let result: { text: string; callMs: number };
  try {
    result = await textOf(segment);
  } catch (e) {
    await stopAll(say('engine', 'retry', 'problem.engine', { why: errorText(e) }));
    return;
  }
  // What was heard shows at once; an utterance of no words says so.
  setVoice({ heard: result.text });
  console.info(
    `voice: utterance shown ${Math.round(performance.now() - segment.takenAt)} ms after it was taken ` +
      `(transcription call ${Math.round(result.callMs)} ms, poll gap ${Math.round(segment.pollGapMs)} ms, ` +
      `poll answer ${Math.round(segment.pollMs)} ms, ${segment.samples.length} samples, ${result.text.length} characters; ` +
      `shown at ${new Date().toISOString()})`,
  );
  if (!result.text) {
    // Nothing in it (a cough over a reply): the reply goes on.
    if (bargedIn()) await resumeAfterBargeIn();
    return;
  }
  await heard(result.text);
}

export function newVoiceConversation(): void {
  conversationId = `voice-${Date.now()}`;
}

export function resetHearing(): void {
  chain = Promise.resolve();
  pieces = null;
}
