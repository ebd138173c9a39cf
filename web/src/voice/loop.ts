// The voice loop of the bar page: plugs the island's and the bar's voice
// actions (hands-free, "Speak replies"), hears the shortcuts' and the native
// voice events, speaks replies as they grow in the conversation, keeps the
// status (listening, speaking) in step, and shows the one problem in the way
// with its fix. Started by startBar; the answer stops it all.

import { effect, untracked } from '@preact/signals';
import { errorText, invoke, listenAll } from '../bridge';
import { t } from '../state/i18n';
import { assistant, conversation, dropCard, setVoiceOn, showCard, type IslandCard } from '../state/assistant';
import { plugActivity, type Activity } from '../state/status';
import { plugLoops } from '../state/loops';
import { preferences, updatePreferences } from '../state/preferences';
import { agent } from './agent';
import { acquire, capturing, holds, release, setPieceRouter, setRouter, stopAll } from './listen';
import { onPiece, onUtterance, setExchangeListener } from './hear';
import { applyHoldSettings, onDictationHold, onHoldToTalk, onRefused, takeForHold } from './hold';
import { downloadModel } from './model';
import { followModel } from '../state/speechModel';
import { onProgramDownload, onProgramEvent, programAction, readProgram, tellProgram } from './program';
import { stopRecording } from './record';
import { applyVolume, followReply, newTurn, onVoiceOut, startAt, startSpeaker, stopSpeech } from './speak';
import { clearProblem, dismissProblem, shownProblem, voice, type FixId, type VoiceView } from './state';
import { showError } from '../state/notice';

export const PROBLEM_CARD = 'voice-problem';

export async function handsFree(on: boolean): Promise<void> {
  if (!on) {
    setVoiceOn(false);
    await release('hands-free');
    return;
  }
  if (voice.value.recording) await stopRecording();
  setVoiceOn(true);
  if (!(await acquire('hands-free'))) setVoiceOn(false);
}

export function toggleHandsFree(): Promise<void> {
  return handsFree(!holds('hands-free'));
}

export async function setSpeakReplies(on: boolean): Promise<void> {
  updatePreferences((p) => ({ ...p, speech: { ...p.speech, speakReplies: on } }));
  console.info(on ? 'voice: replies spoken' : 'voice: replies not spoken');
  if (!on) {
    await stopSpeech();
    return;
  }
  const last = conversation.value.at(-1);
  if (last?.role === 'assistant') startAt(last.id, last.text.length);
}

// What the voice is doing, for the status line; null when it is not busy.
export function voiceActivity(v: VoiceView): Activity | null {
  if (v.speaking) return { status: 'speaking' };
  if (v.transcribing) return { status: 'thinking', label: t.value('voice:status.transcribing') };
  if (v.holding === 'dictation') return { status: 'listening', label: t.value('voice:status.dictating') };
  if (v.recording) return { status: 'listening', label: t.value('voice:status.recording') };
  if (v.holding === 'talk' || v.listen === 'on') {
    const label = v.lost ? t.value('voice:status.micLost') : v.hearing ? t.value('voice:status.hearing') : undefined;
    return label ? { status: 'listening', label } : { status: 'listening' };
  }
  return null;
}

export async function setQuiet(manual: boolean, autoDetect: boolean): Promise<void> {
  updatePreferences((p) => ({ ...p, quiet: { manual, autoDetect } }));
  await invoke('set_quiet_mode', { manual, autoDetect }).catch((e: unknown) => showError(errorText(e)));
}

export async function setVolume(level: number): Promise<void> {
  const volume = Math.max(0, Math.min(1, level));
  updatePreferences((p) => ({ ...p, speech: { ...p.speech, volume } }));
  await applyVolume();
}

export async function chooseInput(name: string | null): Promise<void> {
  updatePreferences((p) => ({ ...p, input: name }));
  await invoke('select_audio_input_device', { deviceId: name }).catch((e: unknown) => showError(errorText(e)));
}

// The problem's one action.
export async function fixProblem(fix: FixId): Promise<void> {
  clearProblem();
  switch (fix) {
    case 'allow-mic':
      await invoke('request_microphone_permission').catch(() => null);
      await handsFree(true);
      return;
    case 'sound-settings':
      await invoke('open_microphone_settings').catch((e: unknown) => showError(errorText(e)));
      return;
    case 'download-model':
      if (await downloadModel()) await handsFree(true);
      return;
    case 'retry':
      await handsFree(true);
      return;
    case 'voice-settings':
      await invoke('open_dashboard', { path: '/settings' }).catch((e: unknown) => showError(errorText(e)));
      return;
    case 'install-program':
      await programAction('install');
      return;
  }
}

export function startVoiceLoop(): () => void {
  setRouter((segment) => {
    if (takeForHold(segment)) return;
    if (holds('hands-free')) void onUtterance(segment);
  });
  setPieceRouter(onPiece);
  setExchangeListener((_question, reply) => void tellProgram(reply));

  const unplug = plugLoops({
    voice: () => void toggleHandsFree(),
    setting(key, value) {
      if (key === 'speakReplies') void setSpeakReplies(value);
    },
  });

  const events = listenAll({
    'bar:toggle-mic': () => void toggleHandsFree(),
    // The audio output shortcut: spoken replies on or off.
    'bar:toggle-audio': () => void setSpeakReplies(!assistant.value.speakReplies),
    'bar:hold-to-talk': onHoldToTalk,
    'dictation://hold': onDictationHold,
    'dictation://refused': onRefused,
    'voice-out': onVoiceOut,
    // The shortcut has stopped the speech natively already.
    'voice:stop-speech': () => void stopSpeech(true),
    'voice:cancel-job': () => void stopSpeech(true),
    'talvex-voice:event': onProgramEvent,
    'voice:program-download': onProgramDownload,
  });

  // The model's download bytes, and a model another window found.
  const stopModel = followModel();

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && voice.value.speaking) void stopSpeech();
  };
  addEventListener('keydown', onKey);

  // Replies are spoken as they grow; a new request drops what was not said.
  let lastUser: string | null = [...conversation.peek()].reverse().find((x) => x.role === 'user')?.id ?? null;
  const stopFollowing = effect(() => {
    const list = conversation.value;
    const busy = agent().busy();
    void assistant.value.status;
    untracked(() => {
      for (let i = list.length - 1; i >= 0; i--) {
        const turn = list[i]!;
        if (turn.role === 'user') {
          if (turn.id !== lastUser) {
            lastUser = turn.id;
            void newTurn();
          }
          return;
        }
        if (turn.role === 'assistant') {
          followReply(turn.id, turn.text, !busy);
          return;
        }
      }
    });
  });

  // The status while no turn runs: listening, hearing, speaking.
  const stopStatus = plugActivity('voice', () => voiceActivity(voice.value));

  // Listening that stopped by itself turns the switch off.
  const stopSwitch = effect(() => {
    const off = voice.value.listen === 'off';
    untracked(() => {
      if (off && assistant.value.voiceOn && !holds('hands-free')) setVoiceOn(false);
    });
  });

  // The problem also shows in the island, with its fix, in the language
  // shown now.
  const stopCard = effect(() => {
    const p = shownProblem.value;
    const card: IslandCard | null = p && {
      id: PROBLEM_CARD,
      kind: 'notice',
      title: t.value('voice:problem.title'),
      body: p.text,
      actions: [
        { id: p.fix, label: t.value(`voice:fix.${p.fix}`), style: 'primary' },
        { id: 'dismiss', label: t.value('voice:fix.dismiss'), style: 'secondary' },
      ],
    };
    untracked(() => {
      if (!card || !p) {
        dropCard(PROBLEM_CARD);
        return;
      }
      showCard(card, (action) => {
        dismissProblem();
        if (action !== 'dismiss') void fixProblem(action as FixId);
      });
    });
  });

  const q = preferences.value.quiet;
  invoke('set_quiet_mode', { manual: q.manual, autoDetect: q.autoDetect }).catch(() => {});
  void applyHoldSettings();
  void startSpeaker();
  void readProgram();
  console.info('voice: ready');

  return () => {
    unplug();
    events();
    stopModel();
    removeEventListener('keydown', onKey);
    stopFollowing();
    stopStatus();
    stopSwitch();
    stopCard();
    if (capturing()) void stopAll();
  };
}
