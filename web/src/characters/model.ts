// The Characters section's model: the cards with their avatars, creating,
// editing, renaming, deleting (after asking), importing and exporting cards,
// the expressions, extension cards (read-only, copied to edit) and the active
// character. A failed change leaves the list as it was and says why.

import { computed, effect, signal, untracked } from '@preact/signals';
import { errorText, invoke, type Character } from '../bridge';
import {
  activeCharacter,
  characterListError,
  characters,
  charactersChanged,
  chooseCharacter,
  DEFAULT_CHARACTER,
  loadCharacters,
} from '../state/characters';

export interface CharacterItem {
  card: Character;
  fileName: string;
  readOnly: boolean;
}

// What the person is told after a change: text keys and values for the view.
export interface Notice {
  kind: 'ok' | 'error';
  key: string;
  values?: Record<string, string | number>;
  // The native side's own text, shown as it is.
  detail?: string;
}

// The one list of cards every window shows (state/characters.ts), as this
// section's rows.
export const list = computed<CharacterItem[]>(() =>
  characters.value.filter((c) => c.file_name).map((card) => ({ card, fileName: card.file_name!, readOnly: isReadOnly(card) })),
);
export const listError = characterListError;
export const avatars = signal<Record<string, string>>({});
export const selected = signal<string | null>(null);
export const draft = signal<Character | null>(null);
export const notice = signal<Notice | null>(null);
export const pendingDelete = signal<string | null>(null);
export const busy = signal<string | null>(null);
export const defaultLabels = signal<string[]>([]);
export const expressions = signal<{ fileName: string; labels: string[]; images: Record<string, string> } | null>(null);

export { activeCharacter };

const dataUrl = (mime: string, base64: string) => `data:${mime};base64,${base64}`;

export function isReadOnly(card: Character): boolean {
  return card.source === 'extension';
}

// The file name the native side keeps a name under: the characters a file
// name cannot hold become "_", outer spaces and dots go.
export function stemOf(name: string): string {
  // eslint-disable-next-line no-control-regex
  const replaced = name.replace(/[/\\:*?"<>|\u0000-\u001f\u007f-\u009f]/g, '_').trim();
  const stem = replaced.replace(/^\.+/, '').replace(/\.+$/, '');
  return stem || 'character';
}

const NAME_LIMIT = 120;

// Why a name cannot be given to a card ("except" is the card being renamed).
export function nameProblem(name: string, except: string | null = null): Notice | null {
  const text = name.trim();
  if (!text) return { kind: 'error', key: 'characters.nameBlank' };
  if (text.length > NAME_LIMIT) return { kind: 'error', key: 'characters.nameLong', values: { count: NAME_LIMIT } };
  const stem = stemOf(text).toLowerCase();
  const clash = list.value.find((i) => i.fileName !== except && (i.fileName.toLowerCase() === stem || i.card.name.trim().toLowerCase() === text.toLowerCase()));
  if (clash) return { kind: 'error', key: 'characters.nameTaken', values: { name: clash.card.name } };
  return null;
}

export function dismissNotice(): void {
  notice.value = null;
}

function refused(key: string, e: unknown, values: Record<string, string | number> = {}): false {
  notice.value = { kind: 'error', key, values, detail: errorText(e) };
  return false;
}

async function loadAvatar(fileName: string): Promise<void> {
  try {
    const image = await invoke('character_get_avatar', { fileName });
    avatars.value = { ...avatars.value, [fileName]: dataUrl(image.mime_type, image.base64) };
  } catch {
    // the list shows the initial instead
  }
}

// Keeps the avatars and the selection in step with the list, whoever changed
// it: a card made elsewhere gets its avatar, a removed one loses it and its
// selection.
function reconcile(items: CharacterItem[]): Promise<unknown> {
  const known = new Set(items.map((i) => i.fileName));
  const kept = Object.entries(avatars.value).filter(([k]) => known.has(k));
  if (kept.length !== Object.keys(avatars.value).length) avatars.value = Object.fromEntries(kept);
  const pending = items.filter((i) => !avatars.value[i.fileName] && !loadingAvatars.has(i.fileName)).map((i) => {
    loadingAvatars.add(i.fileName);
    return loadAvatar(i.fileName).finally(() => loadingAvatars.delete(i.fileName));
  });
  if (selected.value && !known.has(selected.value)) pending.push(select(null));
  return Promise.all(pending);
}

const loadingAvatars = new Set<string>();

export function followList(): () => void {
  return effect(() => {
    const items = list.value;
    untracked(() => void reconcile(items));
  });
}

export async function loadList(): Promise<boolean> {
  await loadCharacters();
  if (listError.value) return false;
  await reconcile(list.value);
  return true;
}

export async function startCharacters(): Promise<void> {
  await Promise.all([
    loadList(),
    invoke('character_default_expressions').then(
      (labels) => (defaultLabels.value = labels),
      () => (defaultLabels.value = []),
    ),
  ]);
}

export async function select(fileName: string | null): Promise<void> {
  selected.value = fileName;
  draft.value = null;
  expressions.value = null;
  if (!fileName) return;
  try {
    const card = await invoke('character_get', { fileName });
    if (selected.value === fileName) draft.value = card;
  } catch (e) {
    refused('characters.openFailed', e);
    return;
  }
  await loadExpressions(fileName);
}

export async function loadExpressions(fileName: string): Promise<void> {
  let labels: string[];
  try {
    labels = await invoke('character_list_expressions', { fileName });
  } catch (e) {
    refused('characters.expressionsFailed', e);
    return;
  }
  const images: Record<string, string> = {};
  await Promise.all(
    labels.map(async (label) => {
      try {
        const image = await invoke('character_get_expression', { fileName, label });
        if (image.matched) images[label] = dataUrl(image.mime_type, image.base64);
      } catch {
        // shown as missing
      }
    }),
  );
  if (selected.value === fileName) expressions.value = { fileName, labels, images };
}

export function edit(change: Partial<Character>): void {
  if (draft.value) draft.value = { ...draft.value, ...change };
}

async function afterChange(fileName: string | null, key: string, values: Record<string, string | number>): Promise<void> {
  await charactersChanged();
  await reconcile(list.value);
  if (fileName) await select(fileName);
  notice.value = { kind: 'ok', key, values };
}

export async function create(fields: { name: string; description?: string; personality?: string; first_mes?: string }): Promise<boolean> {
  const problem = nameProblem(fields.name);
  if (problem) {
    notice.value = problem;
    return false;
  }
  busy.value = 'create';
  try {
    const card = await invoke('character_create', { dto: { ...fields, name: fields.name.trim() } });
    await afterChange(card.file_name ?? null, 'characters.created', { name: card.name });
    return true;
  } catch (e) {
    return refused('characters.createFailed', e);
  } finally {
    busy.value = null;
  }
}

export async function save(): Promise<boolean> {
  const card = draft.value;
  if (!card) return false;
  if (isReadOnly(card)) {
    notice.value = { kind: 'error', key: 'characters.readOnly' };
    return false;
  }
  busy.value = 'save';
  try {
    const saved = await invoke('character_save', { character: card });
    await afterChange(saved.file_name ?? selected.value, 'characters.saved', { name: saved.name });
    return true;
  } catch (e) {
    return refused('characters.saveFailed', e);
  } finally {
    busy.value = null;
  }
}

export async function rename(fileName: string, newName: string): Promise<boolean> {
  const item = list.value.find((i) => i.fileName === fileName);
  if (item?.readOnly) {
    notice.value = { kind: 'error', key: 'characters.readOnly' };
    return false;
  }
  const problem = nameProblem(newName, fileName);
  if (problem) {
    notice.value = problem;
    return false;
  }
  busy.value = 'rename';
  try {
    const card = await invoke('character_rename', { oldName: fileName, newName: newName.trim() });
    const renamed = card.file_name ?? stemOf(newName);
    if (activeCharacter.value === fileName) await chooseCharacter(renamed);
    await afterChange(renamed, 'characters.renamed', { name: card.name });
    return true;
  } catch (e) {
    return refused('characters.renameFailed', e, { name: newName.trim() });
  } finally {
    busy.value = null;
  }
}

export function askDelete(fileName: string): void {
  pendingDelete.value = fileName;
}

export function cancelDelete(): void {
  pendingDelete.value = null;
}

export async function confirmDelete(): Promise<boolean> {
  const fileName = pendingDelete.value;
  pendingDelete.value = null;
  if (!fileName) return false;
  busy.value = 'delete';
  try {
    await invoke('character_delete', { fileName });
    if (activeCharacter.value === fileName) await chooseCharacter(DEFAULT_CHARACTER);
    if (selected.value === fileName) await select(null);
    await afterChange(null, 'characters.deleted', { name: fileName });
    return true;
  } catch (e) {
    return refused('characters.deleteFailed', e);
  } finally {
    busy.value = null;
  }
}

export type CardKind = 'png' | 'json';

export function kindOf(path: string): CardKind | null {
  const m = /\.(png|json)$/i.exec(path.trim());
  return m ? (m[1]!.toLowerCase() as CardKind) : null;
}

const baseName = (path: string) => path.split('/').filter(Boolean).at(-1) ?? path;

export async function importCard(path: string): Promise<boolean> {
  const source = path.trim();
  const kind = kindOf(source);
  if (!kind) {
    notice.value = { kind: 'error', key: 'characters.importKind', values: { file: baseName(source) || source } };
    return false;
  }
  busy.value = 'import';
  try {
    const card = await invoke(kind === 'png' ? 'character_import_png' : 'character_import_json', { sourcePath: source });
    await afterChange(card.file_name ?? null, 'characters.imported', { name: card.name });
    return true;
  } catch (e) {
    return refused('characters.importFailed', e, { file: baseName(source) });
  } finally {
    busy.value = null;
  }
}

// Files dropped on the window: each card in turn.
export async function importDropped(paths: string[]): Promise<void> {
  for (const path of paths) await importCard(path);
}

export async function exportCard(fileName: string, kind: CardKind, target: string): Promise<boolean> {
  const path = target.trim();
  if (!path.startsWith('/')) {
    notice.value = { kind: 'error', key: 'characters.exportWhere' };
    return false;
  }
  if (kindOf(path) !== kind) {
    notice.value = { kind: 'error', key: 'characters.exportKind', values: { kind: kind.toUpperCase() } };
    return false;
  }
  busy.value = 'export';
  try {
    await invoke(kind === 'png' ? 'character_export_png' : 'character_export_json', { fileName, targetPath: path });
    notice.value = { kind: 'ok', key: 'characters.exported', values: { path } };
    return true;
  } catch (e) {
    return refused('characters.exportFailed', e);
  } finally {
    busy.value = null;
  }
}

// The first free "<name> (copy)", "<name> (copy 2)", …
export function copyName(name: string): string {
  for (let n = 1; ; n++) {
    const candidate = n === 1 ? `${name} (copy)` : `${name} (copy ${n})`;
    if (!nameProblem(candidate)) return candidate;
  }
}

// An extension's card cannot change; its copy is the person's own.
export async function copyCard(fileName: string): Promise<boolean> {
  busy.value = 'copy';
  try {
    const card = await invoke('character_get', { fileName });
    const name = copyName(card.name);
    const saved = await invoke('character_save', {
      character: { ...card, name, file_name: null, source: 'user', extension_slug: null, data: { ...card.data, name } },
    });
    await afterChange(saved.file_name ?? null, 'characters.copied', { name: saved.name });
    return true;
  } catch (e) {
    return refused('characters.copyFailed', e);
  } finally {
    busy.value = null;
  }
}

export async function makeActive(fileName: string | null): Promise<void> {
  await chooseCharacter(fileName ?? DEFAULT_CHARACTER);
}

export async function importSprite(fileName: string, label: string, sourcePath: string): Promise<boolean> {
  const source = sourcePath.trim();
  if (!label.trim()) {
    notice.value = { kind: 'error', key: 'characters.spriteLabel' };
    return false;
  }
  if (kindOf(source) !== 'png') {
    notice.value = { kind: 'error', key: 'characters.spriteKind' };
    return false;
  }
  busy.value = 'sprite';
  try {
    await invoke('character_import_sprite', { dto: { file_name: fileName, label: label.trim(), source_path: source } });
    await loadExpressions(fileName);
    notice.value = { kind: 'ok', key: 'characters.spriteImported', values: { label: label.trim() } };
    return true;
  } catch (e) {
    return refused('characters.spriteFailed', e);
  } finally {
    busy.value = null;
  }
}

export async function importSpriteFolder(fileName: string, folder: string): Promise<boolean> {
  const source = folder.trim();
  if (!source.startsWith('/')) {
    notice.value = { kind: 'error', key: 'characters.folderWhere' };
    return false;
  }
  busy.value = 'folder';
  try {
    const copied = await invoke('character_import_sprite_folder', { dto: { file_name: fileName, source_dir: source } });
    await loadExpressions(fileName);
    notice.value = { kind: 'ok', key: 'characters.folderImported', values: { count: copied } };
    return true;
  } catch (e) {
    return refused('characters.folderFailed', e);
  } finally {
    busy.value = null;
  }
}
