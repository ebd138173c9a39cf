// Entry of the main page: translations, the route table, then the view the
// address names.

import { hasBridge } from './bridge.js';
import { createTranslator, pickLanguage, LANGUAGES } from './i18n.js';
import { createRouter, loadRoutes } from './router.js';
import { VIEWS, notFound } from './views.js';

const LANGUAGE_KEY = 'talvex.language';

async function start() {
  const app = document.getElementById('app');
  const notice = document.getElementById('bridge-notice');
  const bridge = hasBridge();
  let language = localStorage.getItem(LANGUAGE_KEY) || pickLanguage();
  let t = await createTranslator(language, ['common', 'settings']);
  const routes = await loadRoutes();
  let cleanup = () => {};
  let current = null;

  const render = (match, query) => {
    current = [match, query];
    cleanup();
    cleanup = () => {};
    app.replaceChildren();
    document.body.dataset.route = match?.route.key ?? 'not-found';
    notice.hidden = bridge;
    notice.textContent = bridge ? '' : t('noBridge');
    const view = (match && VIEWS[match.route.componentPath]) || notFound;
    const ctx = {
      t, bridge, language, languages: LANGUAGES, params: match?.params ?? {}, query,
      async setLanguage(lng) {
        language = lng;
        localStorage.setItem(LANGUAGE_KEY, lng);
        t = await createTranslator(lng, ['common', 'settings']);
        render(...current);
      },
    };
    cleanup = view(app, ctx) || (() => {});
  };
  createRouter(routes, render);
}

start();
