// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script without type declarations
import { OUTPUT, TABLE, parseTable, render } from './command-args.mjs';

describe('the bridge command table', () => {
  const rows = parseTable(readFileSync(TABLE, 'utf8')) as { name: string; args: { key: string }[] }[];

  it('reads every row of the native table', () => {
    expect(rows).toHaveLength(206);
    const stream = rows.find((r) => r.name === 'hexarn_local_chat_stream');
    expect(stream?.args.map((a) => a.key)).toEqual(['sessionId', 'message', 'images', 'onEvent']);
  });

  it('is up to date with the native table (node scripts/command-args.mjs rewrites it)', () => {
    expect(readFileSync(OUTPUT, 'utf8')).toBe(render(rows));
  });
});
