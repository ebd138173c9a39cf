// How soon a settings group showed after its tab was clicked, said on the
// console as the shell says it for sections (the page journeys and screen
// pictures read it).

import { asked } from '../state/router';

export function askedNow(): void {
  asked.at = performance.now();
}

export function sayShown(name: string): void {
  console.info(`page: ${name} shown ${Math.round(performance.now() - asked.at)} ms after it was asked for`);
}
