// What the assistant needs on this machine, each with its state and the one
// action that fixes it: the microphone, the speech model and the agent tool.
// The pure `*Need` functions turn an answer into what the view shows; the
// checks and fixes call the native side and keep the last error text.

import { computed, signal } from '@preact/signals';
import { errorText, invoke, type AgentStatus, type MicrophonePermission, type WhisperStatus } from '../bridge';
import { checkModel, modelLabel, speechModel } from '../state/speechModel';
import { formatSize } from '../state/i18n';
import { downloadModel } from '../voice/model';
import { openToolFolder, problemOf } from '../agent/tool';

export type NeedId = 'microphone' | 'speech' | 'agent';
export type NeedState = 'checking' | 'ready' | 'missing' | 'working' | 'failed';
export type FixAction = 'request-microphone' | 'open-sound-settings' | 'download-model' | 'start-agent' | 'open-agent-folder';

export interface Need {
  id: NeedId;
  state: NeedState;
  // Translation key of the line under the need's name, with its values.
  detail: string;
  values?: Record<string, string | number>;
  fix?: FixAction;
  // The native side's error text, shown as it is.
  error?: string;
  // A technical text kept behind a "Details" disclosure.
  technical?: string;
  // A second line: what the person can do themselves (translation key).
  hint?: { key: string; values?: Record<string, string> };
  // The folder the agent tool belongs in, for the action that opens it.
  folder?: string;
}

export function microphoneNeed(permission: MicrophonePermission): Need {
  switch (permission) {
    case 'authorized':
      return { id: 'microphone', state: 'ready', detail: 'firstRun.mic.ready' };
    case 'not_determined':
      return { id: 'microphone', state: 'missing', detail: 'firstRun.mic.ask', fix: 'request-microphone' };
    case 'denied':
    case 'restricted':
      return { id: 'microphone', state: 'missing', detail: 'firstRun.mic.denied', fix: 'open-sound-settings' };
    case 'unsupported':
      return { id: 'microphone', state: 'missing', detail: 'firstRun.mic.unsupported', fix: 'open-sound-settings' };
  }
}


const named = (fileName: string) => ({
  get model() {
    return modelLabel(fileName);
  },
});

export function speechNeed(status: WhisperStatus): Need {
  if (status.model_present) {
    // The name and size are written when shown, so they follow a change of language.
    const bytes = status.model_size_bytes;
    return { id: 'speech', state: 'ready', detail: 'firstRun.speech.ready', values: { get model() { return modelLabel(status.model_name); }, get size() { return formatSize(bytes); } } };
  }
  return { id: 'speech', state: 'missing', detail: 'firstRun.speech.missing', values: named(status.model_name), fix: 'download-model' };
}

export function agentNeed(status: AgentStatus): Need {
  switch (status.status) {
    case 'running':
      return { id: 'agent', state: 'ready', detail: 'firstRun.agent.ready' };
    case 'downloading':
      return { id: 'agent', state: 'working', detail: 'firstRun.agent.downloading' };
    case 'starting':
      return { id: 'agent', state: 'working', detail: 'firstRun.agent.starting' };
    case 'error': {
      // A tool that is not there is said in plain words; the download's own
      // text waits behind "Details".
      // Where the program belongs is named, and opened, rather than offering
      // a start that can only fail the same way again.
      const problem = problemOf({ status: 'error', error: status.error, port: status.port, program: status.program ?? null, callError: null });
      if (problem && (problem.kind === 'no-address' || problem.kind === 'missing')) {
        const missing: Need = { id: 'agent', state: 'failed', detail: 'agent:tool.missingTitle', technical: status.error ?? '' };
        return problem.folder
          ? { ...missing, fix: 'open-agent-folder', folder: problem.folder, hint: { key: 'agent:tool.putItIn', values: { folder: problem.folder } } }
          : { ...missing, fix: 'start-agent', hint: { key: 'agent:tool.putItInData' } };
      }
      return { id: 'agent', state: 'failed', detail: 'firstRun.agent.failed', fix: 'start-agent', ...(status.error ? { error: status.error } : {}) };
    }
    case 'stopped':
      return { id: 'agent', state: 'missing', detail: 'firstRun.agent.stopped', fix: 'start-agent' };
  }
}

const checking = (id: NeedId): Need => ({ id, state: 'checking', detail: 'firstRun.checking' });

// The microphone's and the agent's last answers, and a speech check that failed.
const checked = signal<Record<NeedId, Need>>({
  microphone: checking('microphone'),
  speech: checking('speech'),
  agent: checking('agent'),
});

// The speech model as it is now: its download, its failure (which replaces
// the download's line), or the last check; before any, the check's own state.
function speechNow(before: Need): Need {
  const m = speechModel.value;
  if (m.download) return { id: 'speech', state: 'working', detail: 'firstRun.speech.downloading' };
  if (m.error) {
    const detail = m.status ? { detail: 'firstRun.speech.missing', values: named(m.status.model_name) } : { detail: 'firstRun.checkFailed' };
    return { id: 'speech', state: 'failed', ...detail, error: m.error, fix: 'download-model' };
  }
  return m.status ? speechNeed(m.status) : before;
}

export const needs = computed<Record<NeedId, Need>>(() => ({ ...checked.value, speech: speechNow(checked.value.speech) }));

function put(need: Need): void {
  checked.value = { ...checked.value, [need.id]: need };
}

// A check that failed: say so with the text, and offer the check again.
function failed(id: NeedId, e: unknown, fix?: FixAction): Need {
  return { id, state: 'failed', detail: 'firstRun.checkFailed', error: errorText(e), ...(fix ? { fix } : {}) };
}

export async function checkNeeds(): Promise<void> {
  await Promise.all([
    invoke('check_microphone_permission').then((p) => put(microphoneNeed(p)), (e: unknown) => put(failed('microphone', e, 'open-sound-settings'))),
    checkModel().then(
      () => put(checking('speech')),
      (e: unknown) => put(failed('speech', e, 'download-model')),
    ),
    invoke('hexarn_local_status').then((s) => put(agentNeed(s)), (e: unknown) => put(failed('agent', e, 'start-agent'))),
  ]);
}

export async function fix(action: FixAction): Promise<void> {
  try {
    switch (action) {
      case 'request-microphone':
        put(microphoneNeed(await invoke('request_microphone_permission')));
        break;
      case 'open-sound-settings':
        await invoke('open_microphone_settings');
        break;
      case 'download-model':
        // Its progress, outcome and failure are the model's state.
        await downloadModel();
        break;
      case 'start-agent':
        put({ id: 'agent', state: 'working', detail: 'firstRun.agent.starting' });
        put(agentNeed(await invoke('hexarn_local_start')));
        break;
      case 'open-agent-folder': {
        const need = needs.value.agent;
        const why = need.folder ? await openToolFolder(need.folder) : null;
        if (why) put({ ...need, error: why });
        break;
      }
    }
  } catch (e) {
    const id: NeedId = action === 'download-model' ? 'speech' : action === 'start-agent' || action === 'open-agent-folder' ? 'agent' : 'microphone';
    put({ ...needs.value[id], state: 'failed', error: errorText(e), fix: action });
  }
}

const DONE_KEY = 'talvex.firstRunDone';

export function firstRunDone(): boolean {
  try {
    return localStorage.getItem(DONE_KEY) === '1';
  } catch {
    return true;
  }
}

export function markFirstRunDone(): void {
  try {
    localStorage.setItem(DONE_KEY, '1');
  } catch {
    // shown again next time: harmless
  }
}
