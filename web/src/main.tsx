// Entry of the main page: translations, then the view the address names.

import { render } from 'preact';
import './styles/tokens.css';
import { startTranslations } from './app/i18n';
import { startRouter } from './app/router';
import { App } from './app/App';

async function start(): Promise<void> {
  startRouter();
  await startTranslations(['common', 'settings']);
  render(<App />, document.getElementById('app')!);
}

void start();
