// Connecting a connector the agent needs: a card that says which and why,
// whose Connect button opens the connect window at that connector's route.

import { errorText, invoke, type Json } from '../bridge';
import { t } from '../state/i18n';
import { dropCard, showCard, type IslandCard } from '../state/assistant';
import { isObject, textOf } from './events';

export interface ConnectRequest {
  // The connector's template key, as the connect route names it.
  templateKey: string;
  name: string;
  credentialChain: string;
  projectId?: string;
  reason?: string;
}

// {templateKey | connector | key, name?, credentialChain?, projectId?, reason?}
export function readConnectRequest(v: Json): ConnectRequest | null {
  if (!isObject(v)) return null;
  const templateKey = textOf(v.templateKey) ?? textOf(v.connector) ?? textOf(v.key);
  if (!templateKey) return null;
  const projectId = textOf(v.projectId);
  const reason = textOf(v.reason) ?? textOf(v.message);
  return {
    templateKey,
    name: textOf(v.name) ?? templateKey,
    credentialChain: textOf(v.credentialChain) ?? '',
    ...(projectId ? { projectId } : {}),
    ...(reason ? { reason } : {}),
  };
}

export function connectPath(r: ConnectRequest, now: number = Date.now()): string {
  const q = new URLSearchParams({ credentialChain: r.credentialChain, autoStart: 'true', _ts: String(now) });
  if (r.projectId) q.set('projectId', r.projectId);
  // The connector's own name, for the connect window's heading.
  if (r.name !== r.templateKey) q.set('name', r.name);
  return `/connect-connector/${encodeURIComponent(r.templateKey)}?${q.toString()}`;
}

// Opens the connect window; the failure text, or null.
export async function openConnect(r: ConnectRequest): Promise<string | null> {
  try {
    await invoke('open_connect_window', { path: connectPath(r) });
    return null;
  } catch (e) {
    return errorText(e);
  }
}

export function connectCardId(r: ConnectRequest): string {
  return `connect:${r.templateKey}`;
}

export function askToConnect(r: ConnectRequest, onFailure: (text: string) => void): void {
  const card: IslandCard = {
    id: connectCardId(r),
    kind: 'notice',
    title: t.value('agent:connect.title', { name: r.name }),
    body: r.reason ?? t.value('agent:connect.body', { name: r.name }),
    actions: [
      { id: 'connect', label: t.value('agent:connect.connect'), style: 'primary' },
      { id: 'dismiss', label: t.value('agent:connect.notNow'), style: 'secondary' },
    ],
  };
  showCard(card, (action) => {
    dropCard(card.id);
    if (action === 'connect') void openConnect(r).then((failure) => failure && onFailure(failure));
  });
}
