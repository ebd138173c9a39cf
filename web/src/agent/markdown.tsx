// The agent's replies as the island shows them: a line reader for a small
// set of block syntax (fenced code, headings, list items, quotes, breaks,
// pipe tables) and inline emphasis, code and links. Everything becomes
// elements with text children; nothing is ever parsed as HTML.

import type { ComponentChildren, VNode } from 'preact';

export type Inline =
  | { t: 'text'; text: string }
  | { t: 'code'; text: string }
  | { t: 'strong' | 'em' | 'strike'; children: Inline[] }
  | { t: 'link'; href: string; children: Inline[] };

export type Line =
  | { t: 'para'; indent: number; marker?: string; quote?: boolean; heading?: boolean; inline: Inline[] }
  | { t: 'code'; text: string }
  | { t: 'gap' };

const SAFE_LINK = /^(https?|mailto):/i;

// Inline syntax of one line.
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain) out.push({ t: 'text', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i]!;
    if (c === '\\' && i + 1 < text.length && /[!-/:-@[-`{-~]/.test(text[i + 1]!)) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (c === '`') {
      let ticks = 0;
      while (text[i + ticks] === '`') ticks++;
      const fence = '`'.repeat(ticks);
      const end = text.indexOf(fence, i + ticks);
      if (end > 0) {
        flush();
        out.push({ t: 'code', text: text.slice(i + ticks, end).replace(/^ (.*) $/, '$1') });
        i = end + ticks;
        continue;
      }
      plain += fence;
      i += ticks;
      continue;
    }
    const pair = (mark: string, t: 'strong' | 'em' | 'strike'): boolean => {
      if (!text.startsWith(mark, i) || text[i + mark.length] === ' ') return false;
      const end = text.indexOf(mark, i + mark.length + 1);
      if (end < 0 || text[end - 1] === ' ') return false;
      flush();
      out.push({ t, children: parseInline(text.slice(i + mark.length, end)) });
      i = end + mark.length;
      return true;
    };
    if (pair('**', 'strong') || pair('__', 'strong') || pair('~~', 'strike')) continue;
    if ((c === '*' || c === '_') && text[i + 1] !== c && pair(c, 'em')) continue;
    if (c === '[') {
      const close = text.indexOf('](', i + 1);
      const end = close > 0 ? text.indexOf(')', close + 2) : -1;
      if (close > 0 && end > 0) {
        flush();
        const href = text.slice(close + 2, end).trim();
        const children = parseInline(text.slice(i + 1, close));
        // Other schemes keep only their text, plain and not clickable.
        if (SAFE_LINK.test(href)) out.push({ t: 'link', href, children });
        else out.push(...children);
        i = end + 1;
        continue;
      }
    }
    if (c === '<') {
      const end = text.indexOf('>', i + 1);
      const inner = end > 0 ? text.slice(i + 1, end) : '';
      if (SAFE_LINK.test(inner) && !/\s/.test(inner)) {
        flush();
        out.push({ t: 'link', href: inner, children: [{ t: 'text', text: inner.replace(/^mailto:/i, '') }] });
        i = end + 1;
        continue;
      }
    }
    plain += c;
    i++;
  }
  flush();
  return out;
}

const HEADING = /^#{1,6}\s+/;
const BULLET = /^[-*+]\s+/;
const NUMBERED = /^\d+[.)]\s+/;

function styleLine(line: string, trimmed: string): Line {
  const heading = HEADING.exec(trimmed);
  if (heading) return { t: 'para', indent: 0, heading: true, inline: parseInline(trimmed.slice(heading[0].length)) };
  const spaces = /^ */.exec(line)![0].length;
  const indent = Math.floor(spaces / 2);
  const bullet = BULLET.exec(trimmed);
  if (bullet) return { t: 'para', indent, marker: '•', inline: parseInline(trimmed.slice(bullet[0].length)) };
  const numbered = NUMBERED.exec(trimmed);
  if (numbered) return { t: 'para', indent, marker: numbered[0].trim(), inline: parseInline(trimmed.slice(numbered[0].length)) };
  if (trimmed.startsWith('>')) return { t: 'para', indent: 0, quote: true, inline: parseInline(trimmed.slice(1).trim()) };
  if (trimmed.startsWith('|')) {
    const cells = trimmed.split('|').map((cell) => cell.trim()).filter(Boolean);
    return { t: 'para', indent: 0, inline: parseInline(cells.join('  ·  ')) };
  }
  return { t: 'para', indent: 0, inline: parseInline(line) };
}

// One output line per input line at most; blank lines collapse into one gap,
// none after a heading or at the start.
export function parseBlocks(markdown: string): Line[] {
  const out: Line[] = [];
  let inCode = false;
  let quiet = true;
  for (const line of markdown.split('\n')) {
    const trimmed = line.replace(/^[ \t]+|[ \t]+$/g, '');
    if (trimmed.startsWith('```')) {
      inCode = !inCode;
      continue;
    }
    let piece: Line | null = null;
    if (inCode) {
      piece = { t: 'code', text: line || ' ' };
    } else if (!trimmed) {
      piece = null;
    } else if (trimmed.length >= 3 && /^(-+|\*+|_+)$/.test(trimmed)) {
      piece = null;
    } else if (trimmed.includes('-') && trimmed.includes('|') && /^[|\-: ]+$/.test(trimmed)) {
      continue;
    } else {
      piece = styleLine(line, trimmed);
    }
    if (piece) {
      out.push(piece);
      quiet = HEADING.test(trimmed);
    } else {
      if (!quiet) out.push({ t: 'gap' });
      quiet = true;
    }
  }
  while (out.length && out[out.length - 1]!.t === 'gap') out.pop();
  return out;
}

function flat(parts: Inline[]): string {
  return parts.map((p) => (p.t === 'text' || p.t === 'code' ? p.text : flat(p.children))).join('');
}

// The words of a reply without its marks, for one-line places (the island's
// status and result lines).
export function plainText(markdown: string): string {
  return parseBlocks(markdown)
    .map((l) => (l.t === 'para' ? flat(l.inline) : l.t === 'code' ? l.text : '\n'))
    .join('\n')
    .replace(/\s+/g, ' ')
    .trim();
}

export interface MarkdownProps {
  text: string;
  onLink?: (href: string) => void;
}

function renderInline(parts: Inline[], onLink?: (href: string) => void): ComponentChildren {
  return parts.map((p, i): VNode | string => {
    switch (p.t) {
      case 'text':
        return p.text;
      case 'code':
        return <code key={i}>{p.text}</code>;
      case 'strong':
        return <strong key={i}>{renderInline(p.children, onLink)}</strong>;
      case 'em':
        return <em key={i}>{renderInline(p.children, onLink)}</em>;
      case 'strike':
        return <s key={i}>{renderInline(p.children, onLink)}</s>;
      case 'link':
        return (
          <a
            key={i}
            href={p.href}
            rel="noreferrer noopener"
            onClick={(e) => {
              // The bar never navigates: links open in the desktop's browser.
              e.preventDefault();
              onLink?.(p.href);
            }}
          >
            {renderInline(p.children, onLink)}
          </a>
        );
    }
  });
}

export function Markdown({ text, onLink }: MarkdownProps) {
  const lines = parseBlocks(text);
  const out: VNode[] = [];
  let code: string[] = [];
  const endCode = () => {
    if (code.length) out.push(<pre key={`c${out.length}`} class="md-code">{code.join('\n')}</pre>);
    code = [];
  };
  lines.forEach((line, i) => {
    if (line.t === 'code') {
      code.push(line.text);
      return;
    }
    endCode();
    if (line.t === 'gap') {
      out.push(<div key={i} class="md-gap" />);
      return;
    }
    const cls = ['md-line', line.heading ? 'md-heading' : '', line.quote ? 'md-quote' : '', line.marker ? 'md-item' : '']
      .filter(Boolean)
      .join(' ');
    out.push(
      <div key={i} class={cls} style={line.indent ? { paddingInlineStart: `${line.indent}em` } : undefined}>
        {line.marker && <span class="md-marker">{line.marker}</span>}
        {renderInline(line.inline, onLink)}
      </div>,
    );
  });
  endCode();
  return <div class="md">{out}</div>;
}
