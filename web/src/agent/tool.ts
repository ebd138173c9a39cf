// The agent tool as the page knows it: whether it runs, why not, and what
// fixes it; its sign-in, its browser relay and its connectors. The native
// side starts it at launch; the page asks on every show and when a turn
// needs it, starts it when it stopped, and looks again while it downloads
// or starts (only then: nothing polls while it stands still).

import { signal } from '@preact/signals';
import { errorText, failureOf, invoke, listen, type AgentRunState, type AgentStatus, type ConnectorResult, type Json, type RelayStatus, type Unlisten } from '../bridge';
import { t } from '../state/i18n';

export interface ToolState {
  status: AgentRunState | 'unknown';
  error: string | null;
  port: number;
  // The last status or start call itself failed (its text).
  callError: string | null;
  // Where the tool is looked for (the native side's whole path).
  program?: string | null;
}

// The island's card for what keeps the agent from answering; the bar's
// agent panel says the same itself.
export const TOOL_CARD = 'agent-tool';

export const tool = signal<ToolState>({ status: 'unknown', error: null, port: 0, callError: null });
export const relay = signal<RelayStatus | null>(null);
export const signInState = signal<{ busy: boolean; ok: boolean | null; message: string | null }>({
  busy: false,
  ok: null,
  message: null,
});

// What keeps the agent from answering, in the words the views use.
export type Problem =
  | { kind: 'no-address'; folder: string | null; detail: string }
  | { kind: 'missing'; folder: string | null; detail: string }
  | { kind: 'failed'; detail: string }
  | { kind: 'unreachable'; detail: string }
  | { kind: 'busy'; status: 'downloading' | 'starting' };

export function problemOf(s: ToolState): Problem | null {
  if (s.callError) return { kind: 'unreachable', detail: s.callError };
  if (s.status === 'downloading' || s.status === 'starting') return { kind: 'busy', status: s.status };
  if (s.status !== 'error') return null;
  const detail = s.error ?? '';
  const folder = s.program ? s.program.replace(/\/[^/]*$/, '') || '/' : null;
  if (/no download address/i.test(detail)) return { kind: 'no-address', folder, detail };
  if (/^Download failed:/.test(detail)) return { kind: 'missing', folder, detail: detail.replace(/^Download failed:\s*/, '') };
  return { kind: 'failed', detail };
}

// A missing tool in plain words: what happened, where to put the program,
// and the technical text kept for a "Details" disclosure.
export function missingWords(p: Extract<Problem, { kind: 'no-address' | 'missing' }>): { title: string; body: string; detail: string } {
  const where = p.folder ? t.value('agent:tool.putItIn', { folder: p.folder }) : t.value('agent:tool.putItInData');
  const why = p.kind === 'no-address' ? t.value('agent:tool.noAddressBody') : t.value('agent:tool.missingBody');
  return { title: t.value('agent:tool.missingTitle'), body: `${why} ${where}`, detail: p.detail };
}

// The folder the tool belongs in, in the file manager; the failure text, or null.
export function openToolFolder(folder: string): Promise<string | null> {
  return failureOf(invoke('plugin:opener|open_path', { path: folder }));
}

export const POLL_MS = 500;

function apply(status: AgentStatus): ToolState {
  tool.value = { status: status.status, error: status.error, port: status.port, callError: null, program: status.program ?? null };
  return tool.value;
}

function failed(e: unknown): ToolState {
  tool.value = { ...tool.value, callError: errorText(e) };
  return tool.value;
}

export async function readStatus(): Promise<ToolState> {
  try {
    return apply(await invoke('hexarn_local_status'));
  } catch (e) {
    return failed(e);
  }
}

// For a window other than the bar that shows the tool: its state again
// whenever the native side restarted it.
export function followTool(): Unlisten {
  return listen('hexarn-restarted', () => void readStatus());
}

export async function startTool(): Promise<ToolState> {
  try {
    return apply(await invoke('hexarn_local_start'));
  } catch (e) {
    return failed(e);
  }
}

const settled = (s: ToolState) => s.callError !== null || (s.status !== 'downloading' && s.status !== 'starting');
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Looks until the tool is no longer downloading or starting.
async function untilSettled(first: ToolState, stillWanted: () => boolean): Promise<ToolState> {
  let s = first;
  while (!settled(s) && stillWanted()) {
    await wait(POLL_MS);
    s = await readStatus();
  }
  return s;
}

// On show: the status, a start when it stopped, and a look until it settles.
export async function refreshTool(stillWanted: () => boolean = () => true): Promise<ToolState> {
  let s = await readStatus();
  if (s.status === 'stopped' && !s.error && !s.callError) s = await startTool();
  s = await untilSettled(s, stillWanted);
  if (s.status === 'running') void refreshRelay();
  return s;
}

// Before a turn: running, or started and then running; false with the
// state that says why not. A stopped or failed tool is started again (the
// start retries a download that failed).
export async function ensureRunning(stillWanted: () => boolean = () => true): Promise<boolean> {
  let s = await readStatus();
  if (s.status === 'stopped' || s.status === 'error') s = await startTool();
  s = await untilSettled(s, stillWanted);
  return s.status === 'running';
}

// The agent's local port as it is now (0 when it serves none): the status
// the bar last read may be from before a restart.
export async function readPort(): Promise<void> {
  try {
    const port = await invoke('hexarn_local_port');
    if (port !== tool.value.port) tool.value = { ...tool.value, port };
  } catch (e) {
    console.warn('the agent\'s port could not be read', errorText(e));
  }
}

export async function refreshRelay(): Promise<void> {
  try {
    relay.value = await invoke('island_relay_status');
  } catch {
    relay.value = null;
  }
}

// "install", "pair" or "copy"; answers the failure text, or null.
export async function chromeLink(step: 'install' | 'pair' | 'copy'): Promise<string | null> {
  return failureOf(invoke('island_chrome_link', { step }).then(() => void refreshRelay()));
}

// The tool's own sign-in in the browser; its answer in words.
export async function signInToAgent(): Promise<void> {
  signInState.value = { busy: true, ok: null, message: null };
  try {
    const answer = await invoke('hexarn_auth_login');
    signInState.value = { busy: false, ok: answer.success, message: answer.message };
  } catch (e) {
    signInState.value = { busy: false, ok: false, message: errorText(e) };
  }
}

// The endpoint and token the agent process is given; the native side
// restarts the agent when they change. Answers the failure text, or null.
export async function setAgentLogin(endpoint: string, token: string | null): Promise<string | null> {
  return failureOf(invoke('hexarn_local_set_agent_login', { endpoint, token }));
}

// A sign-in that ends in "deep-link-auth" counts only when this page asked
// for it: its state travels out and must come back unchanged. Any program
// can open a link of the program's scheme, so a link with another state (or
// none) is not a sign-in.
const pendingLogins = new Set<string>();

export function expectAgentLogin(state: string): void {
  pendingLogins.add(state);
}

// A sign-in that could not start: its state will not come back.
export function forgetAgentLogin(state: string): void {
  pendingLogins.delete(state);
}

export type CallbackOf =
  | { kind: 'foreign' }
  // One of ours; the agent's endpoint and token when the link carries them.
  | { kind: 'ours'; login: { endpoint: string; token: string } | null };

// Reads a sign-in callback address (…?state=…&agent_endpoint=…&agent_token=…).
// A state is taken once: the same link again is foreign.
export function callbackOf(link: string): CallbackOf {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return { kind: 'foreign' };
  }
  const q = url.searchParams;
  const state = q.get('state');
  if (!state || !pendingLogins.has(state)) return { kind: 'foreign' };
  pendingLogins.delete(state);
  const endpoint = q.get('agent_endpoint');
  const token = q.get('agent_token');
  return { kind: 'ours', login: endpoint && token ? { endpoint, token } : null };
}

export type SignInOutcome =
  | { kind: 'foreign' }
  | { kind: 'signed-in' }
  // The agent was given the endpoint and token; the failure text, or null.
  | { kind: 'agent'; failure: string | null };

export async function completeAgentLogin(link: string): Promise<SignInOutcome> {
  const c = callbackOf(link);
  if (c.kind === 'foreign') return c;
  if (!c.login) return { kind: 'signed-in' };
  return { kind: 'agent', failure: await setAgentLogin(c.login.endpoint, c.login.token) };
}

// Once when the page starts: the agent keeps its desktop connectors current.
export async function syncConnectors(names?: string[]): Promise<string | null> {
  return failureOf(invoke('hexarn_local_sync_connectors', names ? { connectors: names } : {}));
}

// One connector action for a chat surface; a connector's own failure is an
// answer with success false, a failed run the error text.
export async function runConnector(connector: string, action: string, params: Json, auth: Json = null): Promise<ConnectorResult> {
  try {
    return await invoke('hexarn_connector_exec', { connector, action, params, auth });
  } catch (e) {
    return { success: false, data: null, error: errorText(e) };
  }
}

// The API key the person stored in the settings, handed to the agent when
// the bar starts (the native side keeps it only while it runs).
export const AGENT_KEY = 'talvex.agent.apiKey';

export async function applyStoredApiKey(): Promise<boolean> {
  const key = await invoke('secure_storage_get', { key: AGENT_KEY });
  if (!key) return false;
  await invoke('hexarn_local_set_api_key', { key });
  return true;
}

export function resetTool(): void {
  tool.value = { status: 'unknown', error: null, port: 0, callError: null };
  relay.value = null;
  signInState.value = { busy: false, ok: null, message: null };
  pendingLogins.clear();
}
