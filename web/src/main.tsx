// Entry of the main page: the view the address names, at once in English
// (its texts are in this script); the person's language replaces it when
// its texts have loaded.

import { render } from 'preact';
import './styles/tokens.css';
import { startTranslations } from './state/i18n';
import { current, startRouter } from './state/router';
import { App } from './app/App';
import { followWindowFacts } from './state/follow';
import { followScrollKeys } from './ui/scrollKeys';

// Marks for the page tests' timing of shown to interactive.
function start(): void {
  performance.mark('talvex:script');
  startRouter();
  const bar = current.value.match?.route.componentPath === 'views/desktop-bar';
  const texts = startTranslations();
  followWindowFacts(bar);
  followScrollKeys();
  // The bar's agent loop hears the tool itself; the other windows follow it
  // once its script has come (it is not in the bar's first script).
  if (!bar) void import('./agent/tool').then((m) => m.followTool());
  render(<App />, document.getElementById('app')!);
  performance.mark('talvex:interactive');
  void texts.then(() => performance.mark('talvex:texts'));
}

start();
