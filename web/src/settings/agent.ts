// The agent's settings: its state with start and stop, the sign-in, the API
// key (kept in secure storage and handed to the agent), the browser relay's
// pairing, and the jobs it ran. The tool's state is the agent loop's own
// (src/agent/tool.ts), read here in the dashboard's window.

import { signal } from '@preact/signals';
import { invoke, type AgentJob, type RelayPairing } from '../bridge';
import { t } from '../state/i18n';
import { readStatus, signInToAgent, startTool, tool } from '../agent/tool';
import { AGENT_KEY, readStored, secretFor } from './keys';
import { refuse, run, task } from '../ui/task';

export { tool, signInState } from '../agent/tool';

export const agentTask = task();

export async function loadAgent(): Promise<void> {
  await run(agentTask, () => readStatus());
}

export async function setAgentRunning(on: boolean): Promise<void> {
  await run(agentTask, async () => {
    if (on) {
      const s = await startTool();
      if (s.callError) throw s.callError;
    } else {
      await invoke('hexarn_local_stop');
      await readStatus();
    }
  });
}

export function signIn(): Promise<void> {
  return signInToAgent();
}

// --- the API key ------------------------------------------------------------

export const apiKeyTask = task();

export function apiKeyProblem(key: string): string | null {
  const k = key.trim();
  if (!k) return t.value('settings:keys.emptyValue');
  if (/\s/.test(k) || k.length < 8 || k.length > 512) return t.value('settings:agent.badKey');
  return null;
}

// Kept in secure storage so the bar hands it to the agent at every start.
export async function saveApiKey(key: string): Promise<boolean> {
  const problem = apiKeyProblem(key);
  if (problem) return refuse(apiKeyTask, problem) ?? false;
  const ok = await run(
    apiKeyTask,
    async () => {
      await invoke('secure_storage_save', { key: AGENT_KEY, value: key.trim() });
      await invoke('hexarn_local_set_api_key', { key: key.trim() });
      return true;
    },
    'settings:saved',
  );
  await readStored(AGENT_KEY);
  return ok !== undefined;
}

export async function clearApiKey(): Promise<boolean> {
  const ok = await run(
    apiKeyTask,
    async () => {
      await invoke('secure_storage_remove', { key: AGENT_KEY });
      await invoke('hexarn_local_set_api_key', { key: null });
      return true;
    },
    'settings:keys.removed',
  );
  await readStored(AGENT_KEY);
  return ok !== undefined;
}

export { applyStoredApiKey } from '../agent/tool';

export const apiKeyStored = () => secretFor(AGENT_KEY).view.value.stored;

// --- the browser relay --------------------------------------------------------

export const pairing = signal<RelayPairing | null>(null);
// The pairing text holds a token: shown only when the person asks.
export const pairingShown = signal(false);
export const pairingTask = task();

export async function loadPairing(): Promise<void> {
  const p = await run(pairingTask, () => invoke('hexarn_local_relay_pairing'));
  if (p) pairing.value = p;
}

// --- jobs ---------------------------------------------------------------------

export const jobs = signal<AgentJob[]>([]);
export const jobsTask = task();

export async function loadJobs(): Promise<void> {
  const list = await run(jobsTask, () => invoke('hexarn_jobs_list'));
  if (list) jobs.value = [...list].sort((a, b) => b.startedAt - a.startedAt);
}

export function resetAgentSettings(): void {
  pairing.value = null;
  pairingShown.value = false;
  jobs.value = [];
  for (const x of [agentTask, apiKeyTask, pairingTask, jobsTask]) x.value = { busy: false, error: null, done: null };
}

export { tool as agentTool };
