// Reply text as it streams, cut into sentences to speak one by one. Only
// whole sentences are taken while the reply grows; the rest waits for more
// text or for the end of the reply.

// Text a voice can say: no code, no Markdown marks, no bare addresses.
export function speakable(text: string): string {
  return text
    .replace(/```[\s\S]*?(```|$)/g, ' ')
    .replace(/`([^`]*)`/g, '$1')
    .replace(/!\[[^\]]*\]\([^)]*\)/g, ' ')
    .replace(/\[([^\]]+)\]\([^)]*\)/g, '$1')
    .replace(/https?:\/\/\S+/g, ' ')
    .replace(/^\s{0,3}(#{1,6}|>|[-*+]|\d+[.)])\s+/gm, '')
    .replace(/(\*\*|__|\*|_|~~)(\S(?:.*?\S)?)\1/g, '$2')
    .replace(/\s+/g, ' ')
    .trim();
}

// A sentence ends at . ! ? or … followed by a space, or at a line break.
const END = /[.!?…]+["')\]]*(?=\s)|\n+/g;
// Shorter pieces are joined to the next one ("1." of a list, "Ok.").
const MIN_CHARS = 12;

export interface Taken {
  sentences: string[];
  // Where the next look starts.
  next: number;
}

// The whole sentences of `text` after `from`; with `final`, the rest too.
export function takeSentences(text: string, from: number, final: boolean): Taken {
  const sentences: string[] = [];
  let start = from;
  END.lastIndex = from;
  for (let m = END.exec(text); m; m = END.exec(text)) {
    const end = m.index + m[0].length;
    const piece = speakable(text.slice(start, end));
    if (piece.length >= MIN_CHARS) {
      sentences.push(piece);
      start = end;
    }
  }
  if (final) {
    const rest = speakable(text.slice(start));
    if (rest) sentences.push(rest);
    return { sentences, next: text.length };
  }
  // A short piece waits to be joined with what follows.
  return { sentences, next: start };
}
