// The voice program: a separate voice companion the person may install and
// run. Its state and its events are shown; what it hears ("event.transcript")
// becomes the person's turn, its own speech drives the speaking state, and
// each spoken reply is sent to it ("reply"). Its absence is said plainly.

import { signal } from '@preact/signals';
import { errorText, invoke, type Json, type VoiceProgramStatus } from '../bridge';
import { t } from '../state/i18n';
import { heard } from './hear';
import { stopSpeech } from './speak';
import { setVoice } from './state';

export interface ProgramView {
  status: VoiceProgramStatus['status'];
  error: string | null;
  // A call is running (install, start, stop, uninstall).
  busy: 'install' | 'start' | 'stop' | 'uninstall' | null;
  // The program's last events, newest last, in words.
  events: string[];
  // Bytes of the program received so far while it downloads.
  downloaded: number | null;
}

export const program = signal<ProgramView>({ status: 'stopped', error: null, busy: null, events: [], downloaded: null });

const KEEP_EVENTS = 5;
const INSTALL_LOOK_MS = 500;

function set(change: Partial<ProgramView>): void {
  program.value = { ...program.value, ...change };
}

function apply(s: VoiceProgramStatus): void {
  set({ status: s.status, error: s.error });
}

export async function readProgram(): Promise<void> {
  try {
    apply(await invoke('talvex_voice_status'));
  } catch (e) {
    set({ error: errorText(e) });
  }
}

// A missing program file reads as "binary missing at …": said plainly.
export function programWords(view: ProgramView): string {
  if (view.error && /binary missing|binary path not set/.test(view.error)) return t.value('voice:program.absent');
  return t.value(`voice:program.state.${view.status}`);
}

export async function programAction(what: 'install' | 'start' | 'stop' | 'uninstall'): Promise<void> {
  if (program.value.busy) return;
  set({ busy: what });
  // The install answers when it is done; its "downloading" shows meanwhile.
  let look: ReturnType<typeof setInterval> | null = null;
  if (what === 'install') look = setInterval(() => void readProgram(), INSTALL_LOOK_MS);
  try {
    if (what === 'stop') {
      await invoke('talvex_voice_stop');
      await readProgram();
    } else {
      apply(await invoke(`talvex_voice_${what}`));
    }
  } catch (e) {
    set({ status: 'error', error: errorText(e) });
  } finally {
    if (look) clearInterval(look);
    set({ busy: null, downloaded: null });
  }
}

export function onProgramDownload({ bytes }: { bytes: number }): void {
  if (program.value.busy === 'install') set({ downloaded: bytes });
}

function paramText(params: Json, key: string): string | null {
  if (params && typeof params === 'object' && !Array.isArray(params)) {
    const v = params[key];
    if (typeof v === 'string' && v.trim()) return v.trim();
  }
  return null;
}

function note(line: string): void {
  set({ events: [...program.value.events, line].slice(-KEEP_EVENTS) });
}

export function onProgramEvent({ method, params }: { method: string; params: Json }): void {
  switch (method) {
    case 'event.ready':
      set({ status: 'running', error: null });
      note(t.value('voice:program.event.ready'));
      return;
    case 'event.user_speech_started':
      setVoice({ hearing: true });
      return;
    case 'event.user_speech_ended':
      setVoice({ hearing: false });
      return;
    case 'event.agent_speech_started':
      setVoice({ speaking: true });
      return;
    case 'event.agent_speech_ended':
      setVoice({ speaking: false });
      return;
    case 'event.interrupted':
      void stopSpeech();
      note(t.value('voice:program.event.interrupted'));
      return;
    case 'event.transcript': {
      const text = paramText(params, 'text');
      if (text && (params as Record<string, Json>).final !== false) void heard(text);
      return;
    }
    default: {
      const text = paramText(params, 'text') ?? paramText(params, 'message');
      note(text ? `${method}: ${text}` : method);
    }
  }
}

// A spoken reply, for the program to know what was answered.
export async function tellProgram(reply: string): Promise<void> {
  if (program.value.status !== 'running' || !reply) return;
  try {
    await invoke('talvex_voice_send', { method: 'reply', params: { text: reply } });
  } catch (e) {
    note(t.value('voice:program.sendFailed', { why: errorText(e) }));
  }
}
