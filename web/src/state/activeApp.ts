// The root module, in every window that shows the main page: the active app
// and what is remembered about it, handed on to the page as page-level
// events ("bar:active-app", "bar:active-app-recall" on window, detail = the
// payload) for any view that wants them.

import { signal } from '@preact/signals';
import { errorText, invoke, listen, type ActiveAppInfo, type EventPayloads, type MemoryHit, type Standup } from '../bridge';

export const activeApp = signal<ActiveAppInfo | null>(null);
export const appRecall = signal<MemoryHit[]>([]);
export const standup = signal<Standup | null>(null);

// The app in front as a fresh look found it.
export function sawActiveApp(app: ActiveAppInfo): void {
  activeApp.value = app;
}

function handOn<E extends 'bar:active-app' | 'bar:active-app-recall'>(name: E, payload: EventPayloads[E]): void {
  dispatchEvent(new CustomEvent(name, { detail: payload }));
}

export function startRoot(): () => void {
  const stops = [
    listen('bar:active-app', (app) => {
      activeApp.value = app;
      appRecall.value = [];
      handOn('bar:active-app', app);
    }),
    listen('bar:active-app-recall', (recall) => {
      if (recall.app === activeApp.value?.name) appRecall.value = recall.hits;
      handOn('bar:active-app-recall', recall);
    }),
  ];
  invoke('get_active_app_context').then(
    (app) => (activeApp.value = app),
    () => {},
  );
  return () => stops.forEach((s) => s());
}

// What the memory holds about the app in front, for the active character.
export async function recallForApp(app: ActiveAppInfo, characterId: string | null): Promise<MemoryHit[]> {
  const hits = await invoke('voice_memory_recall_for_app', { appName: app.name, url: app.url, characterId, limit: 3 });
  if (activeApp.value?.name === app.name) appRecall.value = hits;
  return hits;
}

// The day so far: which apps, how often switched.
export async function loadStandup(characterId: string | null): Promise<string | null> {
  try {
    standup.value = await invoke('activity_standup', { hoursBack: 12, characterId });
    return null;
  } catch (e) {
    return errorText(e);
  }
}

export async function showBar(): Promise<string | null> {
  try {
    await invoke('show_main_bar');
    return null;
  } catch (e) {
    return errorText(e);
  }
}
