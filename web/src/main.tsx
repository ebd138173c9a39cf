// Entry of the main page: translations, then the view the address names.

import { render } from 'preact';
import './styles/tokens.css';
import { startTranslations } from './app/i18n';
import { current, startRouter } from './app/router';
import { App } from './app/App';

// Marks for the page tests' timing of shown to interactive.
async function start(): Promise<void> {
  performance.mark('talvex:script');
  startRouter();
  // The bar needs the common texts and the agent's; the full windows their
  // settings too.
  const bar = current.value.match?.route.componentPath === 'views/desktop-bar';
  await startTranslations(bar ? ['common', 'voice', 'agent'] : ['common', 'settings', 'agent', 'dashboard']);
  performance.mark('talvex:texts');
  render(<App />, document.getElementById('app')!);
  performance.mark('talvex:interactive');
}

void start();
