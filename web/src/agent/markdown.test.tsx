import { render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { Markdown, parseBlocks, parseInline, plainText, type Line } from './markdown';
import { firstSentence, tail } from './turns';

const kinds = (text: string) =>
  parseBlocks(text).map((l: Line) => (l.t === 'para' ? `${l.heading ? 'h' : l.quote ? 'q' : l.marker ? `${l.marker}${l.indent}` : 'p'}` : l.t));

describe('the reply Markdown', () => {
  it.each<[string, string, string[]]>([
    ['a heading and a word', '# Title\nword', ['h', 'p']],
    ['no heading without a blank', '#Title', ['p']],
    ['seven number signs', '####### x', ['p']],
    ['bullets with indent', '- a\n    * b', ['•0', '•2']],
    ['a tab ends the indent', '\t- a', ['•0']],
    ['numbered items keep their marker', '3) a\n10. b', ['3)0', '10.0']],
    ['a quote', '> said', ['q']],
    ['blank lines collapse to one gap', 'a\n\n\n\nb', ['p', 'gap', 'p']],
    ['no gap after a heading', '# T\n\nb', ['h', 'p']],
    ['thematic breaks act as blank lines', 'a\n---\nb\n***', ['p', 'gap', 'p']],
    ['a table delimiter row vanishes', '| a | b |\n|---|:-:|\n| c | |', ['p', 'p']],
    ['a fence keeps its lines and drops itself', '```js\nx = 1\n\n```\nafter', ['code', 'code', 'p']],
    ['an unclosed fence makes the rest code', '```\n# not a heading', ['code']],
    ['trailing blank lines end the text', 'a\n\n', ['p']],
  ])('%s', (_, text, expected) => {
    expect(kinds(text)).toEqual(expected);
  });

  it('joins table cells and keeps code lines as they are', () => {
    const [row] = parseBlocks('| a |  | b |');
    expect(row).toMatchObject({ inline: [{ t: 'text', text: 'a  ·  b' }] });
    expect(parseBlocks('```\n  x\n\n```')).toEqual([
      { t: 'code', text: '  x' },
      { t: 'code', text: ' ' },
    ]);
  });

  it.each<[string, unknown]>([
    ['**bold** and *it*', [{ t: 'strong', children: [{ t: 'text', text: 'bold' }] }, { t: 'text', text: ' and ' }, { t: 'em', children: [{ t: 'text', text: 'it' }] }]],
    ['`a*b*`', [{ t: 'code', text: 'a*b*' }]],
    ['~~old~~', [{ t: 'strike', children: [{ t: 'text', text: 'old' }] }]],
    ['\\*not it\\*', [{ t: 'text', text: '*not it*' }]],
    ['2 * 3 * 4', [{ t: 'text', text: '2 * 3 * 4' }]],
    ['[site](https://example.org)', [{ t: 'link', href: 'https://example.org', children: [{ t: 'text', text: 'site' }] }]],
    ['[mail](MAILTO:a@b.c)', [{ t: 'link', href: 'MAILTO:a@b.c', children: [{ t: 'text', text: 'mail' }] }]],
    ['[run](javascript:alert(1))', [{ t: 'text', text: 'run' }, { t: 'text', text: ')' }]],
    ['[file](file:///etc/passwd)', [{ t: 'text', text: 'file' }]],
    ['<https://x.org>', [{ t: 'link', href: 'https://x.org', children: [{ t: 'text', text: 'https://x.org' }] }]],
  ])('reads the inline syntax of %s', (text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });

  it('renders the agent\'s text as text, never as HTML, and opens links outside', () => {
    const root = document.createElement('div');
    const onLink = vi.fn();
    render(<Markdown text={'<img src=x onerror="alert(1)"> **hi** [go](https://example.org)'} onLink={onLink} />, root);
    expect(root.querySelector('img')).toBeNull();
    expect(root.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(root.querySelector('strong')!.textContent).toBe('hi');
    const link = root.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(onLink).toHaveBeenCalledWith('https://example.org');
  });
});

describe('one-line places', () => {
  it.each<[string, string]>([
    ['# Done\n\n- **two** files\n- `one` link [here](https://x.org)', 'Done two files one link here'],
    ['```\ncode kept\n```', 'code kept'],
  ])('keep the words of %j', (text, expected) => {
    expect(plainText(text)).toBe(expected);
  });

  it.each<[string, number, string]>([
    ['short', 10, 'short'],
    ['the end of a long reply that keeps going', 20, '…that keeps going'],
    ['nospacesatallinthisreplytext', 10, '…replytext'],
  ])('cut %j to its tail', (text, max, expected) => {
    expect(tail(text, max)).toBe(expected);
    expect(tail(text, max).length).toBeLessThanOrEqual(max);
  });

  it.each<[string, string]>([
    ['Two files changed. See the diff.', 'Two files changed.'],
    ['**Bold** start! Then more', 'Bold start!'],
    ['No stop here\nsecond line', 'No stop here'],
  ])('take the first sentence of %j', (text, expected) => {
    expect(firstSentence(text)).toBe(expected);
  });
});
