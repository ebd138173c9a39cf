// Extensions as the dashboard shows them: those installed from archives, an
// install with its progress, removal after a confirmation, the extension
// host and the extensions it runs, and the backgrounds extensions bring.
// The state lives here, not in the view, so an install goes on while the
// person looks at another section.

import { computed, signal } from '@preact/signals';
import { errorText, invoke, type BackgroundInfo, type ExtensionInfo, type InstalledExtension, type Json } from '../bridge';
import { language, t } from '../state/i18n';
import { refuse, run, task } from '../ui/task';

export const installed = signal<InstalledExtension[]>([]);
export const listTask = task();

export async function loadInstalled(): Promise<void> {
  const list = await run(listTask, () => invoke('marketplace_extension_list_installed'));
  if (list) installed.value = list;
}

// The kinds of contribution Talvex makes use of, each with its own words.
export const KNOWN_KINDS = ['backgrounds', 'characters'] as const;
type Kind = (typeof KNOWN_KINDS)[number];
const isKnownKind = (kind: string): kind is Kind => (KNOWN_KINDS as readonly string[]).includes(kind);

// What an installed extension brings, in the page's language ("Brings:
// backgrounds and characters"), or null when it brings nothing. A kind
// Talvex does not use keeps its manifest name, said to be unused.
export function broughtText(contributes: Json): string | null {
  const kinds = Array.isArray(contributes) ? contributes.filter((k): k is string => typeof k === 'string' && k !== '') : [];
  if (kinds.length === 0) return null;
  const words = kinds.map((kind) => (isKnownKind(kind) ? t.value(`settings:ext.kind.${kind}`) : t.value('settings:ext.kind.other', { name: kind })));
  return t.value('settings:ext.brings', { what: new Intl.ListFormat(language.value, { type: 'conjunction' }).format(words) });
}

// --- install from an archive ---------------------------------------------

export type InstallStage = 'idle' | 'reading' | 'installing' | 'refreshing' | 'done' | 'failed';

export interface InstallView {
  stage: InstallStage;
  fileName: string | null;
  slug: string | null;
  // Bytes of the archive read so far, and its size.
  loaded: number;
  total: number;
  error: string | null;
  filesWritten: number | null;
}

const IDLE: InstallView = { stage: 'idle', fileName: null, slug: null, loaded: 0, total: 0, error: null, filesWritten: null };
export const install = signal<InstallView>(IDLE);

function setInstall(change: Partial<InstallView>): void {
  install.value = { ...install.value, ...change };
}

// What the install line says now: "installed" only while the extension is
// still in the list (a removal since then takes the line away).
export const installShown = computed<InstallView>(() => {
  const s = install.value;
  if (s.stage === 'done' && !installed.value.some((e) => e.slug === s.slug)) return IDLE;
  return s;
});

const SEGMENT = /^[A-Za-z0-9_.-]+$/;

// The native side's rule for a slug, "publisher/name", checked before the
// archive is read; the text says what is wrong, or null.
export function slugProblem(slug: string): string | null {
  const trimmed = slug.trim();
  if (!trimmed) return t.value('settings:ext.slugEmpty');
  const parts = trimmed.split('/');
  if (parts.length !== 2) return t.value('settings:ext.slugShape', { slug: trimmed });
  if (parts.some((p) => !SEGMENT.test(p) || p === '.' || p === '..')) return t.value('settings:ext.slugChars', { slug: trimmed });
  return null;
}

// A text made fit to be one segment of a slug ("" when nothing is left).
const segment = (text: string) => text.replace(/[^A-Za-z0-9_.-]+/g, '-').replace(/^[-.]+|[-.]+$/g, '');

// A slug to start from, made of the archive's name ("notes-1.2.zip" gives
// "local/notes-1.2"); the person may change it.
export function suggestedSlug(fileName: string): string {
  return `local/${segment(fileName.replace(/\.zip$/i, '')) || 'extension'}`;
}

// The slug the archive's manifest names, "publisher/name", or null when it
// names no publisher.
export function manifestSlug(manifest: unknown): string | null {
  if (!manifest || typeof manifest !== 'object' || Array.isArray(manifest)) return null;
  const { publisher, name } = manifest as Record<string, unknown>;
  if (typeof publisher !== 'string' || typeof name !== 'string') return null;
  // An npm-style "@scope/name" carries its publisher already; the name is the rest.
  const [pub, own] = [segment(publisher), segment(name.replace(/^@[^/]*\//, ''))];
  return pub && own ? `${pub}/${own}` : null;
}

// The slug to start from for a chosen archive: its manifest's when it names
// one, else one made of the file's name.
export async function slugForArchive(file: Blob & Archive): Promise<string> {
  try {
    const text = await zipEntryText(await bytesOf(file), 'package.json');
    if (text !== null) return manifestSlug(JSON.parse(text)) ?? suggestedSlug(file.name);
  } catch {
    // not an archive we can read here: the native side says so on install
  }
  return suggestedSlug(file.name);
}

const bytesOf = (file: Blob) =>
  new Promise<Uint8Array<ArrayBuffer>>((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error);
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.readAsArrayBuffer(file);
  });

const MANIFEST_LIMIT = 1 << 20;

// One entry's text from a zip archive in memory (stored or deflated), or
// null when there is no such entry. Only the directory at the archive's end
// is trusted for sizes; an entry bigger than MANIFEST_LIMIT is not read.
export async function zipEntryText(zip: Uint8Array<ArrayBuffer>, wanted: string): Promise<string | null> {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  let end = -1;
  for (let i = zip.length - 22; i >= Math.max(0, zip.length - 22 - 0xffff); i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) throw new Error('not a zip archive');
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const names = new TextDecoder();
  for (let n = 0; n < count; n++) {
    if (at + 46 > zip.length || view.getUint32(at, true) !== 0x02014b50) throw new Error('broken zip directory');
    const method = view.getUint16(at + 10, true);
    const packed = view.getUint32(at + 20, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const skip = nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const name = names.decode(zip.subarray(at + 46, at + 46 + nameLength)).replace(/^\.\//, '');
    at += 46 + skip;
    if (name !== wanted) continue;
    if (size > MANIFEST_LIMIT || packed > MANIFEST_LIMIT || local + 30 > zip.length) return null;
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = zip.subarray(start, start + packed);
    if (method === 0) return new TextDecoder().decode(data);
    if (method !== 8) return null;
    const packedStream = new ReadableStream<BufferSource>({
      start(c) {
        c.enqueue(data);
        c.close();
      },
    });
    return await new Response(packedStream.pipeThrough(new DecompressionStream('deflate-raw'))).text();
  }
  return null;
}

export interface Archive {
  name: string;
  size: number;
}

// What is wrong with the chosen file before it is read, or null.
export function archiveProblem(file: Archive): string | null {
  if (!/\.zip$/i.test(file.name)) return t.value('settings:ext.notZip', { name: file.name });
  if (file.size === 0) return t.value('settings:ext.emptyFile', { name: file.name });
  return null;
}

// Reads a file as base64, telling the bytes read so far.
export type ArchiveReader = (file: Blob, progress: (loaded: number, total: number) => void) => Promise<string>;

export const readAsBase64: ArchiveReader = (file, progress) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onprogress = (e) => progress(e.loaded, e.lengthComputable ? e.total : file.size);
    reader.onerror = () => reject(reader.error?.message ?? 'the file could not be read');
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.readAsDataURL(file);
  });

let reader: ArchiveReader = readAsBase64;
export function useArchiveReader(next: ArchiveReader | null): void {
  reader = next ?? readAsBase64;
}

// Installs an archive under a slug. A refusal (here or by the native side)
// leaves the list as it was and says why; a success shows the new list and
// has backgrounds and characters looked for again.
export async function installArchive(file: File | (Blob & Archive), slug: string): Promise<boolean> {
  if (install.value.stage === 'reading' || install.value.stage === 'installing' || install.value.stage === 'refreshing') return false;
  const problem = archiveProblem(file) ?? slugProblem(slug);
  install.value = { ...IDLE, fileName: file.name, slug: slug.trim(), total: file.size };
  if (problem) {
    setInstall({ stage: 'failed', error: problem });
    return false;
  }
  setInstall({ stage: 'reading' });
  try {
    const zipBase64 = await reader(file, (loaded, total) => setInstall({ loaded, total }));
    setInstall({ stage: 'installing', loaded: file.size });
    const done = await invoke('marketplace_extension_install_from_zip', { slug: slug.trim(), zipBase64 });
    setInstall({ stage: 'refreshing', filesWritten: done.files_written });
  } catch (e) {
    setInstall({ stage: 'failed', error: errorText(e) });
    console.info(`extensions: install of ${slug.trim()} refused: ${errorText(e)}; listed: ${listed()}`);
    return false;
  }
  await afterChange();
  setInstall({ stage: 'done' });
  console.info(
    `extensions: installed ${slug.trim()} (${install.value.filesWritten} files); listed: ${listed()}; backgrounds: ${backgroundsListed()}`,
  );
  return true;
}

const listed = () => installed.value.map((e) => e.slug).join(', ') || 'none';
const backgroundsListed = () => backgrounds.value.map((b) => b.id).join(', ') || 'none';

// The section's first reads, said on the console once all are in: the page
// journeys use the section only after it.
export async function loadSection(): Promise<void> {
  await Promise.all([loadInstalled(), readHost(), loadBackgrounds()]);
  console.info(`extensions: section loaded; listed: ${listed()}; backgrounds: ${backgroundsListed()}`);
}

export function clearInstall(): void {
  if (install.value.stage === 'done' || install.value.stage === 'failed') install.value = IDLE;
}

// What an installed or removed extension brings is found again.
async function afterChange(): Promise<void> {
  await loadInstalled();
  await refreshBackgrounds();
  await invoke('character_refresh').catch((e: unknown) => refuse(backgroundTask, errorText(e)));
}

// --- removal ---------------------------------------------------------------

// The extension whose removal waits for the person's yes.
export const confirming = signal<string | null>(null);
export const removeTask = task();

export function askRemove(slug: string): void {
  confirming.value = slug;
  removeTask.value = { busy: false, error: null, done: null };
}

export function cancelRemove(): void {
  confirming.value = null;
}

export async function confirmRemove(): Promise<boolean> {
  const slug = confirming.value;
  if (!slug) return false;
  const answer = await run(removeTask, () => invoke('marketplace_extension_uninstall', { slug }));
  if (!answer) return false;
  confirming.value = null;
  await afterChange();
  console.info(`extensions: removed ${slug}; listed: ${listed()}; backgrounds: ${backgroundsListed()}`);
  return true;
}

// --- the extension host ------------------------------------------------------

export interface HostView {
  running: boolean | null;
  message: string | null;
  // The local workflow server.
  workflow: { connected: boolean; message: string | null } | null;
}

export const host = signal<HostView>({ running: null, message: null, workflow: null });
export const hostTask = task();
export const hostExtensions = signal<ExtensionInfo[] | null>(null);
export const hostListTask = task();

export async function readHost(): Promise<void> {
  const s = await run(hostTask, () => invoke('get_extension_host_status'));
  if (s) host.value = { ...host.value, running: s.running, message: s.message };
}

export async function readWorkflow(): Promise<void> {
  try {
    const w = await invoke('get_inngest_connection_status');
    host.value = { ...host.value, workflow: { connected: w.connected, message: w.message } };
  } catch (e) {
    host.value = { ...host.value, workflow: { connected: false, message: errorText(e) } };
  }
}

export async function setHostRunning(on: boolean): Promise<void> {
  await run(hostTask, () => invoke(on ? 'start_extension_host' : 'stop_extension_host'));
  const failed = hostTask.value.error;
  await readHost();
  // The start's own refusal stays in sight after the status is read.
  if (failed) hostTask.value = { ...hostTask.value, error: failed };
  if (!on) hostExtensions.value = null;
}

// The host's list starts the host when it is not running.
export async function listHostExtensions(): Promise<void> {
  const list = await run(hostListTask, () => invoke('list_extensions'));
  if (list) hostExtensions.value = list;
  await readHost();
}

export const hostInstallTask = task();

export async function installOnHost(slug: string, version: string, sourceUrl: string): Promise<boolean> {
  if (!slug.trim()) return refuse(hostInstallTask, t.value('settings:ext.slugEmpty')) ?? false;
  const url = sourceUrl.trim();
  if (url && !/^https?:\/\/[^\s/]+/i.test(url)) return refuse(hostInstallTask, t.value('settings:ext.badUrl')) ?? false;
  const answer = await run(
    hostInstallTask,
    () =>
      invoke('install_extension', {
        extensionSlug: slug.trim(),
        ...(version.trim() ? { version: version.trim() } : {}),
        ...(url ? { sourceUrl: url } : {}),
      }),
    'settings:ext.hostInstalled',
  );
  if (!answer) return false;
  await listHostExtensions();
  return true;
}

export const hostConfirming = signal<string | null>(null);

// The extension whose removal from the host is being asked about, or none.
export function askHostRemoval(slug: string | null): void {
  hostConfirming.value = slug;
}

export async function removeFromHost(): Promise<boolean> {
  const slug = hostConfirming.value;
  if (!slug) return false;
  const answer = await run(hostInstallTask, () => invoke('uninstall_extension', { extensionSlug: slug }));
  hostConfirming.value = null;
  if (!answer) return false;
  await listHostExtensions();
  return true;
}

// One extension's details with its commands, as the host tells them.
export const details = signal<ExtensionInfo | null>(null);
export const detailsTask = task();

export async function showDetails(slug: string): Promise<void> {
  details.value = null;
  const info = await run(detailsTask, () => invoke('get_extension_info', { extensionSlug: slug }));
  if (info) details.value = info;
}

export interface CommandInfo {
  id: string;
  title: string;
  category: string | null;
}

export function commandsOf(info: ExtensionInfo): CommandInfo[] {
  const list = Array.isArray(info.commands) ? info.commands : [];
  return list.flatMap((c) => {
    if (!c || typeof c !== 'object' || Array.isArray(c)) return [];
    const { id, title, category } = c as Record<string, Json>;
    if (typeof id !== 'string') return [];
    return [{ id, title: typeof title === 'string' ? title : id, category: typeof category === 'string' ? category : null }];
  });
}

// The last command run and what it answered, as JSON text.
export const commandResult = signal<{ command: string; text: string } | null>(null);
export const commandTask = task();

// The arguments are a JSON array typed by the person (empty: none).
export function parseArgs(text: string): Json[] | null {
  if (!text.trim()) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? (value as Json[]) : null;
  } catch {
    return null;
  }
}

export async function runCommand(slug: string, command: string, argsText: string): Promise<void> {
  const args = parseArgs(argsText);
  if (!args) {
    refuse(commandTask, t.value('settings:ext.badArgs'));
    return;
  }
  commandResult.value = null;
  const answer = await run(commandTask, () => invoke('execute_extension_command', { extensionSlug: slug, command, args }));
  if (answer !== undefined) commandResult.value = { command, text: JSON.stringify(answer, null, 2) };
}

// --- backgrounds -------------------------------------------------------------

export const backgrounds = signal<BackgroundInfo[]>([]);
export const backgroundTask = task();
// Pictures fetched so far, by id, as data addresses.
export const pictures = signal<Record<string, string>>({});

export async function loadBackgrounds(): Promise<void> {
  const list = await run(backgroundTask, () => invoke('background_list'));
  if (list) backgrounds.value = list;
}

export async function refreshBackgrounds(): Promise<void> {
  const counted = await run(backgroundTask, () => invoke('background_refresh'));
  if (counted !== undefined) await loadBackgrounds();
}

export async function loadPicture(id: string): Promise<string | null> {
  const known = pictures.value[id];
  if (known) return known;
  try {
    const image = await invoke('background_get', { id });
    const url = `data:${image.mime_type};base64,${image.base64}`;
    pictures.value = { ...pictures.value, [id]: url };
    return url;
  } catch (e) {
    refuse(backgroundTask, errorText(e));
    return null;
  }
}

export function resetExtensions(): void {
  installed.value = [];
  install.value = IDLE;
  confirming.value = null;
  host.value = { running: null, message: null, workflow: null };
  hostExtensions.value = null;
  hostConfirming.value = null;
  details.value = null;
  commandResult.value = null;
  backgrounds.value = [];
  pictures.value = {};
  for (const x of [listTask, removeTask, hostTask, hostListTask, hostInstallTask, detailsTask, commandTask, backgroundTask]) {
    x.value = { busy: false, error: null, done: null };
  }
  reader = readAsBase64;
}
