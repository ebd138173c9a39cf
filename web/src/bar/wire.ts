// The bar page's native events, each changing what the person sees, and the
// first calls when the page starts. Answers a function that stops it all.

import { batch } from '@preact/signals';
import { errorText, invoke, listenAll, type EventPayloads, type NotchLayout } from '../bridge';
import { startIslandConductor, type Scheduler } from '../state/island';
import { startAgentLoop } from '../agent/loop';
import { fixers } from '../state/loops';
import { collapsedHeight, LINE_HEIGHT, resize, setForm } from './intents';
import { onDropped } from './drops';
import { alwaysOnTop, docked, form, gaze, islandMode, layout, originRatio, setIslandMode, signedIn, slot } from './store';
import { t } from '../state/i18n';
import { recallForApp, startRoot } from '../state/activeApp';
import { finishSignIn } from '../agent/signIn';
import { activeCharacter, characterForSlot, chooseCharacter, DEFAULT_CHARACTER, followOtherWindows, loadCharacters, showExpression } from '../state/characters';
import { assistant } from '../state/assistant';
import { effect } from '@preact/signals';
import { loadBarSettings } from './BarSettings';
import { preferences, updatePreferences } from '../state/preferences';
import { firstRunDone } from './firstRun';
import { startVoiceLoop } from '../voice/loop';
import { voiceLineShown } from '../voice/state';
import { notice, showError, showInfo } from '../state/notice';
import { setShown, shown } from '../state/window';
import { privacy, privacyChanged } from '../state/privacy';

const characterId = () => (activeCharacter.value === DEFAULT_CHARACTER ? null : activeCharacter.value);

export function applyLayout(next: NotchLayout): void {
  layout.value = next;
}

// The handlers by event, so tests can call them with a fake bridge.
export const handlers: { [E in keyof EventPayloads]?: (payload: EventPayloads[E]) => void } = {
  'bar:show': ({ originRatio: ratio }) => {
    batch(() => {
      setShown(true);
      if (ratio !== null) originRatio.value = ratio;
    });
  },
  'bar:hide': () => {
    batch(() => {
      setShown(false);
    });
    // The shell waits for the page to hide itself; a bar with its popover
    // or eye view open folds first.
    if (form.value === 'expanded' || form.value === 'eye') void setForm('collapsed');
    invoke('hide_main_bar').catch((e: unknown) => showError(errorText(e)));
  },
  'bar:cursor-position': (x) => {
    if (x !== null) gaze.value = Math.max(-1, Math.min(1, x));
  },
  'bar:notch-layout': applyLayout,
  'bar:dock-changed': (value) => {
    docked.value = value;
  },
  'bar:always-on-top-changed': (value) => {
    alwaysOnTop.value = value;
    // Pinned from the tray, the bar or Settings: one kept choice for all.
    if (preferences.value.bar.alwaysOnTop !== value) updatePreferences((p) => ({ ...p, bar: { ...p.bar, alwaysOnTop: value } }));
  },
  // From the tray's check item or either window's switch: the kept choice
  // is the one both switches show.
  'bar:hide-dock-icon-changed': (hidden) => {
    if (preferences.value.bar.hideDockIcon !== hidden) updatePreferences((p) => ({ ...p, bar: { ...p.bar, hideDockIcon: hidden } }));
  },
  'bar:privacy-mode': (on) => {
    privacyChanged(on);
    // For the page journeys: the switch holds what the shell said.
    console.info(`bar: privacy ${on ? 'on' : 'off'}`);
    // Nothing of the screen is watched while it is on: the eyes rest.
    if (on) gaze.value = 0;
  },
  // The root module keeps the app itself; the bar asks what is remembered.
  'bar:active-app': (app) => {
    if (!privacy.value) recallForApp(app, characterId()).catch(() => {});
  },
  // The eye shortcut: the face large, with what the agent is to see.
  'bar:toggle-eye': () => {
    void setForm(form.value === 'eye' ? 'collapsed' : 'eye');
  },
  'bar:switch-slot': ({ slot: n }) => {
    slot.value = n;
    const chosen = characterForSlot(n);
    if (chosen) void chooseCharacter(chosen);
    else showInfo(t.value('bar.noSlot', { slot: n }));
  },
  'island:mode': (mode) => {
    setIslandMode(mode);
  },
  'talvex://drag-drop': (drop) => void onDropped(drop),
  'deep-link-auth': (link) => {
    // The link may carry a sign-in code or token: what it did is said,
    // the link itself never shown.
    void finishSignIn(link).then((outcome) => {
      if (outcome.kind === 'foreign') {
        console.warn('a sign-in link this page did not ask for was ignored');
        return;
      }
      if (outcome.kind === 'agent' && outcome.failure) {
        showError(t.value('bar.agentSignInFailed', { why: outcome.failure }));
        return;
      }
      signedIn.value = true;
      showInfo(t.value('bar.signedIn'));
    });
  },
};

export interface BarOptions {
  scheduler?: Scheduler;
  // The voice loop (src/voice); tests of the bar alone leave it out.
  voice?: boolean;
  // The agent loop (src/agent); tests of the bar alone leave it out.
  agent?: boolean;
}

export function startBar(options: BarOptions = {}): () => void {
  fixers.openSetup = () => {
    void invoke('show_main_bar').catch(() => {});
    void setForm('first-run');
  };
  const stopRoot = startRoot();
  const stopEvents = listenAll(handlers);
  const stopFollowing = followOtherWindows();
  const stopExpressions = effect(() => {
    void activeCharacter.value;
    void showExpression(assistant.value.status);
  });
  const conductor = startIslandConductor(options.scheduler, (text) => {
    if (text) showError(text);
  });
  // The agent loop first: the voice loop hands it what it hears.
  // The collapsed strip grows by its lines (a notice, the voice line), so
  // what they say is seen, and shrinks back when they go. With the island as
  // the top surface the bar is left to the shell (problems are island cards).
  let fitted = { lines: 0, height: 0 };
  const stopFit = effect(() => {
    const lines = (notice.value ? 1 : 0) + (voiceLineShown() ? 1 : 0);
    const height = collapsedHeight(layout.value.barCollapsedHeightLogical) + lines * LINE_HEIGHT;
    if (form.value !== 'collapsed' || !shown.value || islandMode.value.island) {
      fitted = { lines: 0, height: 0 };
      return;
    }
    // Nothing to make room for, and nothing made before: the shell's size.
    if (lines === fitted.lines && (lines === 0 || height === fitted.height)) return;
    fitted = { lines, height };
    void resize(height);
  });
  const stopAgent = options.agent === false ? () => {} : startAgentLoop();
  const stopVoice = options.voice === false ? () => {} : startVoiceLoop();
  invoke('get_notch_layout').then(applyLayout, (e: unknown) => showError(errorText(e)));
  invoke('get_privacy_mode').then(
    privacyChanged,
    () => {},
  );
  invoke('island_mode').then(
    setIslandMode,
    () => {},
  );
  void loadCharacters();
  void loadBarSettings();
  if (!firstRunDone()) void setForm('first-run');
  // The character stage: made once, hidden; the tray shows and places it.
  invoke('plugin:webview|create_webview_window', {
    options: { label: 'stage', url: '/character-stage', title: 'Talvex', width: 280, height: 360 },
  }).catch((e: unknown) => console.warn('the character stage could not be made', errorText(e)));
  return () => {
    stopRoot();
    stopEvents();
    stopFollowing();
    stopExpressions();
    stopFit();
    stopVoice();
    stopAgent();
    conductor.stop();
  };
}
