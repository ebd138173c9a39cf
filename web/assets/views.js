// The views of the main page. Each takes (root, ctx) and may return a
// clean-up function that the router calls before the next view.

import { invoke, listenAll } from './bridge.js';

export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') el.className = v;
    else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else el.setAttribute(k, v);
  }
  el.append(...children.flat().filter((c) => c !== null && c !== undefined));
  return el;
}

const link = (href, text) => h('a', { href, 'data-route': '' }, text);

function showError(ctx, target, err) {
  target.textContent = ctx.t('error', { message: err?.message ?? String(err) });
}

function renderLayout(box, layout) {
  box.replaceChildren();
  if (!layout || typeof layout !== 'object') {
    box.textContent = String(layout);
    return;
  }
  for (const [k, v] of Object.entries(layout)) {
    box.append(h('dt', {}, k), h('dd', {}, typeof v === 'object' ? JSON.stringify(v) : String(v)));
  }
}

function desktopBar(root, ctx) {
  const { t } = ctx;
  const status = h('span', { class: 'status' }, t('loading'));
  const layout = h('dl', { class: 'layout', 'aria-label': t('bar.layout') });
  const notice = h('span', { class: 'status' });
  // What the bar heard, newest first, so a person can see the native side
  // answering: command answers and events by name.
  const heard = h('ol', { class: 'heard', 'aria-label': 'answers' });
  const note = (what, value) => {
    const text = value === undefined ? what : `${what} → ${typeof value === 'string' ? value : JSON.stringify(value)}`;
    heard.prepend(h('li', {}, text));
    while (heard.children.length > 5) heard.lastChild.remove();
  };
  root.append(
    h('section', { class: 'bar' },
      h('code', { class: 'route' }, location.pathname),
      status,
      h('button', { onclick: () => invoke('open_dashboard', { path: '/' }).catch((e) => showError(ctx, notice, e)) },
        t('bar.openDashboard')),
      h('button', { onclick: () => invoke('hide_main_bar').catch((e) => showError(ctx, notice, e)) }, t('bar.hide')),
      notice,
      heard),
    layout);

  let stopped = false;
  let unlisten = () => {};
  listenAll({
    'bar:show': () => { status.textContent = t('bar.shown'); note('bar:show'); },
    'bar:hide': () => { status.textContent = t('bar.hidden'); note('bar:hide'); },
    'bar:notch-layout': (event) => { renderLayout(layout, event?.payload ?? event); note('bar:notch-layout'); },
    // The link may carry a sign-in code: say that it came, never show it.
    'deep-link-auth': () => { notice.textContent = t('bar.signedIn'); note('deep-link-auth'); },
  }).then((u) => (stopped ? u() : (unlisten = u)));

  if (ctx.bridge) {
    invoke('get_notch_layout')
      .then((l) => { renderLayout(layout, l); status.textContent = t('bar.shown'); note('get_notch_layout', l); })
      .catch((e) => { showError(ctx, status, e); note('get_notch_layout', `error: ${e?.message ?? e}`); });
  } else {
    status.textContent = t('noBridge');
  }
  return () => { stopped = true; unlisten(); };
}

function home(root, { t }) {
  root.append(h('h1', {}, t('home.title')), h('p', {}, t('home.body')),
    h('nav', {}, link('/settings', t('menu.settings'))));
}

function chatSession(root, { t, params }) {
  root.append(h('h1', {}, t('chat.title', { sessionId: params.sessionId })),
    h('nav', {}, link('/', t('back'))));
}

function settings(root, ctx) {
  const { t } = ctx;
  const select = h('select', { id: 'language', onchange: (e) => ctx.setLanguage(e.target.value) },
    ...ctx.languages.map((lng) => {
      const o = h('option', { value: lng }, lng);
      if (lng === ctx.language) o.selected = true;
      return o;
    }));
  root.append(h('h1', {}, t('settings:title')),
    h('label', { for: 'language' }, t('settings:language')), select,
    h('nav', {}, link('/', t('back'))));
}

function connectConnector(root, { t, params, query }) {
  const auto = query.get('autoStart') === 'true';
  root.append(h('h1', {}, t('connect.title', { templateKey: params.templateKey })),
    h('p', {}, auto ? t('connect.autoStart') : t('connect.manual')));
}

export function notFound(root, { t }) {
  root.append(h('h1', {}, t('notFound')), h('p', {}, t('notFoundHint', { path: location.pathname })),
    h('nav', {}, link('/', t('back'))));
}

export const VIEWS = {
  'views/desktop-bar': desktopBar,
  'views/home': home,
  'views/chat-session': chatSession,
  'views/settings': settings,
  'views/connect-connector': connectConnector,
};
