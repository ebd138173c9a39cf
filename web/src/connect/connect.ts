// The connect window: one connector, named by the address, connected with
// the agent tool's connector action; the outcome is said in words.

import { signal } from '@preact/signals';
import { errorText, invoke, type Json } from '../bridge';
import { t } from '../state/i18n';

export interface ConnectView {
  state: 'idle' | 'connecting' | 'connected' | 'failed';
  // The connector's own words (its error, or what it answered).
  detail: string | null;
}

export const connection = signal<ConnectView>({ state: 'idle', detail: null });

// A template key as the address carries it: a connector's name.
export function templateProblem(key: string): string | null {
  return /^[A-Za-z0-9][A-Za-z0-9_.:@/-]{0,127}$/.test(key) ? null : t.value('connect.badKey', { key });
}

// The name a person knows the connector by: the one the agent gave with the
// request (carried in the address), else its key written as a name
// ("gmail" is "Gmail", "google-drive" is "Google Drive").
export function connectorName(templateKey: string, query: URLSearchParams): string {
  const given = query.get('name')?.trim();
  if (given) return given;
  const last = templateKey.split('/').filter(Boolean).pop() ?? templateKey;
  const words = last.split(/[-_.\s]+/).filter(Boolean);
  if (!words.length) return templateKey;
  return words.map((w) => w.charAt(0).toLocaleUpperCase() + w.slice(1)).join(' ');
}

export interface ConnectRequest {
  templateKey: string;
  credentialChain: string | null;
  projectId: string | null;
}

export function requestOf(templateKey: string, query: URLSearchParams): ConnectRequest {
  return { templateKey, credentialChain: query.get('credentialChain'), projectId: query.get('projectId') };
}

function words(data: Json): string | null {
  if (typeof data === 'string') return data;
  if (data && typeof data === 'object' && !Array.isArray(data) && typeof data.message === 'string') return data.message;
  return null;
}

export async function connect(r: ConnectRequest): Promise<boolean> {
  if (connection.value.state === 'connecting') return false;
  const problem = templateProblem(r.templateKey);
  if (problem) {
    connection.value = { state: 'failed', detail: problem };
    return false;
  }
  connection.value = { state: 'connecting', detail: null };
  const params: Record<string, Json> = {};
  if (r.credentialChain) params.credentialChain = r.credentialChain;
  if (r.projectId) params.projectId = r.projectId;
  try {
    const result = await invoke('hexarn_connector_exec', { connector: r.templateKey, action: 'connect', params, auth: null });
    connection.value = result.success
      ? { state: 'connected', detail: words(result.data) }
      : { state: 'failed', detail: result.error ?? t.value('connect.failedPlain') };
  } catch (e) {
    connection.value = { state: 'failed', detail: errorText(e) };
  }
  return connection.value.state === 'connected';
}

export function resetConnect(): void {
  connection.value = { state: 'idle', detail: null };
}
