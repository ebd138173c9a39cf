// The secrets the pages keep in the system's secure storage. A value is
// read only when the person asks to reveal it, and only into that field;
// otherwise a row says whether the secret is stored, never what it is.

import { signal, type Signal } from '@preact/signals';
import { invoke } from '../bridge';
import { t } from '../state/i18n';
import { VOICE_KEY } from '../voice/speak';
import { refuse, run, task, type Task } from '../ui/task';

export { AGENT_KEY } from '../agent/tool';
import { AGENT_KEY } from '../agent/tool';
export const KEY_PREFIX = 'talvex.';

// The keys the pages themselves use, with their names in words.
export const KNOWN_KEYS: { key: string; label: string }[] = [
  { key: VOICE_KEY, label: 'settings:keys.voiceKey' },
  { key: AGENT_KEY, label: 'settings:keys.agentKey' },
];

export interface SecretView {
  key: string;
  stored: boolean | null;
  // The stored value, only while the person has it revealed.
  revealed: string | null;
  confirmingRemove: boolean;
}

export interface Secret {
  view: Signal<SecretView>;
  task: Task;
}

const secrets = new Map<string, Secret>();

export function secretFor(key: string): Secret {
  let s = secrets.get(key);
  if (!s) {
    s = { view: signal<SecretView>({ key, stored: null, revealed: null, confirmingRemove: false }), task: task() };
    secrets.set(key, s);
  }
  return s;
}

function set(s: Secret, change: Partial<SecretView>): void {
  s.view.value = { ...s.view.value, ...change };
}

export async function readStored(key: string): Promise<void> {
  const s = secretFor(key);
  const stored = await run(s.task, () => invoke('secure_storage_exists', { key }));
  if (stored !== undefined) set(s, { stored });
}

// The person asked to see it: fetched now, into this field only.
export async function reveal(key: string): Promise<void> {
  const s = secretFor(key);
  const value = await run(s.task, () => invoke('secure_storage_get', { key }));
  if (value !== undefined) set(s, { revealed: value, stored: value !== null });
}

export function hide(key: string): void {
  set(secretFor(key), { revealed: null });
}

// A value with blanks at its ends or inside a line break is a paste gone
// wrong more often than a secret.
export function secretProblem(value: string): string | null {
  if (!value.trim()) return t.value('settings:keys.emptyValue');
  if (/[\r\n]/.test(value) || value.trim() !== value) return t.value('settings:keys.blanks');
  return null;
}

export async function save(key: string, value: string): Promise<boolean> {
  const s = secretFor(key);
  const problem = secretProblem(value);
  if (problem) return refuse(s.task, problem) ?? false;
  const ok = await run(s.task, () => invoke('secure_storage_save', { key, value }), 'settings:keys.saved');
  if (ok === undefined) return false;
  set(s, { stored: true, revealed: null });
  return true;
}

export function askRemove(key: string, on = true): void {
  set(secretFor(key), { confirmingRemove: on });
}

export async function remove(key: string): Promise<boolean> {
  const s = secretFor(key);
  const ok = await run(s.task, () => invoke('secure_storage_remove', { key }), 'settings:keys.removed');
  set(s, { confirmingRemove: false });
  if (ok === undefined) return false;
  set(s, { stored: false, revealed: null });
  return true;
}

// A key the person names: text the storage takes as it is, so only plain
// names are offered.
export function keyProblem(key: string): string | null {
  if (!/^[A-Za-z0-9_.-]{1,128}$/.test(key)) return t.value('settings:keys.badKey');
  return null;
}

// The keys to show: the known ones, those the storage lists under our
// prefix, and those the person added in this window.
export const keys = signal<string[]>(KNOWN_KEYS.map((k) => k.key));
export const keysTask = task();

export async function loadKeys(): Promise<void> {
  const listed = await run(keysTask, () => invoke('secure_storage_keys_with_prefix', { prefix: KEY_PREFIX }));
  const all = new Set([...keys.value, ...(listed ?? [])]);
  keys.value = [...all];
  await Promise.all(keys.value.map((k) => readStored(k)));
}

export function addKey(key: string): boolean {
  const problem = keyProblem(key.trim());
  if (problem) return refuse(keysTask, problem) ?? false;
  if (!keys.value.includes(key.trim())) keys.value = [...keys.value, key.trim()];
  keysTask.value = { busy: false, error: null, done: null };
  return true;
}

export function resetKeys(): void {
  secrets.clear();
  keys.value = KNOWN_KEYS.map((k) => k.key);
  keysTask.value = { busy: false, error: null, done: null };
}
