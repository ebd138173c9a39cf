import { describe, expect, it } from 'vitest';
import { systemName } from './about';

describe('About', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15', 'Linux'],
    ['Mozilla/5.0 (X11; Ubuntu; Linux aarch64) AppleWebKit/605.1.15', 'Linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
  ])('names the system the engine runs on: %s', (agent, name) => {
    expect(systemName(agent)).toBe(name);
  });
});
