// The active character and background, shared by the bar and the character
// stage (both read the choice from local storage, which windows of our
// pages share). The list comes from the character plugin when there is one,
// else from the character commands; without any, the character is "default".

import { computed, effect, signal } from '@preact/signals';
import { errorText, invoke, type BackgroundInfo, type Character, type InstalledExtension } from '../bridge';
import { preferences, updatePreferences } from './preferences';
import { t } from './i18n';
import type { Status } from './status';

export const DEFAULT_CHARACTER = 'default';
const CHARACTER_KEY = 'talvex.character';
// Where the bar's picker once kept the background; the choice is now the
// preferences' (the settings choose it too), taken over once from here.
const OLD_BACKGROUND_KEY = 'talvex.background';

export const characters = signal<Character[]>([]);
export const backgrounds = signal<BackgroundInfo[]>([]);
export const extensions = signal<InstalledExtension[]>([]);
export const activeCharacter = signal<string>(DEFAULT_CHARACTER);
// The chosen background when it is one of those listed, else none.
export const activeBackground = computed(() => {
  const id = preferences.value.background;
  return id !== null && backgrounds.value.some((b) => b.id === id) ? id : null;
});
export const avatar = signal<string | null>(null); // a data address
export const expression = signal<string | null>(null);
export const backgroundImage = signal<string | null>(null);
export const characterError = signal<string | null>(null);
// Why the list could not be read, until it is read again.
export const characterListError = signal<string | null>(null);

const dataUrl = (mime: string, base64: string) => `data:${mime};base64,${base64}`;

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // kept for this page only
  }
}

export async function loadCharacters(): Promise<void> {
  let list: Character[] = [];
  try {
    list = await invoke('plugin:talvex-character|character_list');
    characterListError.value = null;
  } catch {
    try {
      list = await invoke('character_list', { shallow: true });
      characterListError.value = null;
    } catch (e) {
      characterError.value = errorText(e);
      characterListError.value = errorText(e);
    }
  }
  characters.value = list;
  const wanted = stored(CHARACTER_KEY);
  activeCharacter.value = wanted && list.some((c) => c.file_name === wanted) ? wanted : DEFAULT_CHARACTER;
  const [bgs, installed] = await Promise.all([
    invoke('background_list').catch(() => [] as BackgroundInfo[]),
    invoke('marketplace_extension_list_installed').catch(() => [] as InstalledExtension[]),
  ]);
  const old = stored(OLD_BACKGROUND_KEY);
  if (old !== null) {
    store(OLD_BACKGROUND_KEY, null);
    if (preferences.value.background === null) updatePreferences((p) => ({ ...p, background: old }));
  }
  backgrounds.value = bgs;
  extensions.value = installed;
  await Promise.all([showCharacter(), showBackground()]);
}

// Where a character comes from: the extension's display name, else none.
export function sourceOf(character: Character): string | null {
  if (character.source !== 'extension' || !character.extension_slug) return null;
  return extensions.value.find((e) => e.slug === character.extension_slug)?.display_name ?? character.extension_slug;
}

// Where a background comes from, in words: its extension's display name and
// publisher ("Notes by acme"), read from the installed extension, else from
// its slug. A background's slug is its manifest's name ("notes"), the
// installed extension's is publisher/name ("acme/notes"): a name that only
// one installed extension has is that one.
export function backgroundSource(background: BackgroundInfo, installed: readonly InstalledExtension[]): string {
  const named = installed.filter((e) => e.slug.split('/').pop() === background.slug);
  const ext = installed.find((e) => e.slug === background.slug) ?? (named.length === 1 ? named[0] : undefined);
  const parts = background.slug.split('/').filter(Boolean);
  const name = ext?.display_name?.trim() || parts[parts.length - 1] || background.slug;
  const publisher = ext?.publisher?.trim() || (parts.length === 2 ? parts[0] : null);
  return publisher ? t.value('bar.backgroundFrom', { extension: name, publisher }) : name;
}

async function showCharacter(): Promise<void> {
  const name = activeCharacter.value;
  expression.value = null;
  if (name === DEFAULT_CHARACTER) {
    avatar.value = null;
    return;
  }
  try {
    const image = await invoke('character_get_avatar', { fileName: name });
    avatar.value = dataUrl(image.mime_type, image.base64);
    characterError.value = null;
  } catch (e) {
    avatar.value = null;
    characterError.value = errorText(e);
  }
}

let shownBackground: string | null = null;

async function showBackground(): Promise<void> {
  const id = activeBackground.peek();
  if (id === shownBackground && (id === null || backgroundImage.peek() !== null)) return;
  shownBackground = id;
  if (!id) {
    backgroundImage.value = null;
    return;
  }
  try {
    const image = await invoke('background_get', { id });
    if (shownBackground === id) backgroundImage.value = dataUrl(image.mime_type, image.base64);
  } catch (e) {
    if (shownBackground !== id) return;
    backgroundImage.value = null;
    characterError.value = errorText(e);
  }
}

// Chooses the character (the memory engine remembers under it too).
export async function chooseCharacter(fileName: string): Promise<void> {
  activeCharacter.value = fileName;
  store(CHARACTER_KEY, fileName === DEFAULT_CHARACTER ? null : fileName);
  try {
    await invoke('set_active_character_id', { characterId: fileName === DEFAULT_CHARACTER ? null : fileName });
  } catch (e) {
    characterError.value = errorText(e);
  }
  await showCharacter();
}

export async function chooseBackground(id: string | null): Promise<void> {
  updatePreferences((p) => ({ ...p, background: id }));
  await showBackground();
}

// Character slot shortcuts: 1 to 9 pick the list's first nine, 0 the default.
export function characterForSlot(slot: number): string | null {
  if (slot === 0) return DEFAULT_CHARACTER;
  return characters.value[slot - 1]?.file_name ?? null;
}

// The expression a status shows, from the character's labels.
const EXPRESSIONS: Record<Status, string> = {
  idle: 'neutral',
  listening: 'curiosity',
  thinking: 'thinking',
  working: 'nervousness',
  speaking: 'joy',
  needs_you: 'surprise',
};

const expressions = new Map<string, string | null>();

export async function showExpression(status: Status): Promise<void> {
  const name = activeCharacter.value;
  if (name === DEFAULT_CHARACTER) return;
  const label = EXPRESSIONS[status];
  const key = `${name}/${label}`;
  if (!expressions.has(key)) {
    try {
      const image = await invoke('character_get_expression', { fileName: name, label });
      // Without a picture for the label the avatar stands in: keep showing it.
      expressions.set(key, image.matched ? dataUrl(image.mime_type, image.base64) : null);
    } catch {
      expressions.set(key, null);
    }
  }
  if (activeCharacter.value === name) expression.value = expressions.get(key) ?? null;
}

const CHANGED_KEY = 'talvex.charactersChanged';

// The cards changed here (made, imported, renamed, removed): this window's
// list is read again, and the other windows are told to read theirs.
export async function charactersChanged(): Promise<void> {
  store(CHANGED_KEY, String(Date.now()));
  await loadCharacters();
}

// Another window changed the choice or the cards.
export function followOtherWindows(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === CHANGED_KEY) {
      void loadCharacters();
    } else if (e.key === CHARACTER_KEY) {
      const name = e.newValue ?? DEFAULT_CHARACTER;
      // A card made after this window read the list: read it again (which
      // takes the stored choice).
      if (name !== DEFAULT_CHARACTER && !characters.value.some((c) => c.file_name === name)) {
        void loadCharacters();
        return;
      }
      activeCharacter.value = name;
      void showCharacter();
    }
  };
  addEventListener('storage', onStorage);
  // The background chosen here or in another window (through the preferences).
  const stopBackground = effect(() => {
    void activeBackground.value;
    void showBackground();
  });
  return () => {
    removeEventListener('storage', onStorage);
    stopBackground();
  };
}
