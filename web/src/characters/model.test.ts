import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge, type Character } from '../bridge';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { activeCharacter, characters, DEFAULT_CHARACTER, followOtherWindows } from '../state/characters';
import {
  askDelete,
  avatars,
  cancelDelete,
  confirmDelete,
  copyCard,
  create,
  exportCard,
  followList,
  importCard,
  list,
  loadList,
  nameProblem,
  notice,
  pendingDelete,
  rename,
  save,
  select,
  selected,
  stemOf,
  draft,
} from './model';

function card(name: string, extra: Partial<Character> = {}): Character {
  const data = {
    name, description: '', personality: '', scenario: '', first_mes: '', mes_example: '', creator_notes: '', system_prompt: '',
    post_history_instructions: '', tags: [], creator: '', character_version: '', alternate_greetings: [], extensions: {},
  };
  return {
    spec: 'chara_card_v2', spec_version: '2.0', name, description: '', personality: '', scenario: '', first_mes: '', mes_example: '',
    avatar: `${name}.png`, chat: '', creator: '', creator_notes: '', character_version: '', tags: [], create_date: '', talkativeness: 0.5,
    fav: false, data, file_name: stemOf(name), source: 'user', ...extra,
  };
}

let fake: FakeBridge;
let cards: Character[];
beforeEach(async () => {
  fake = installFakeBridge();
  cards = [card('Ada'), card('Bo'), card('Guide', { source: 'extension', extension_slug: 'helpers' })];
  fake
    .on('character_list', () => [...cards]) // a fresh answer each time, as over the bridge
    .on('character_get_avatar', ({ fileName }) => ({ file_name: fileName, mime_type: 'image/png', base64: 'AAAA' }))
    .on('character_get', ({ fileName }) => cards.find((c) => c.file_name === fileName)!)
    .on('character_list_expressions', () => [])
    .on('set_active_character_id', () => null);
  notice.value = null;
  activeCharacter.value = DEFAULT_CHARACTER;
  await loadList();
});
afterEach(() => useBridge(null));

const names = () => list.value.map((i) => i.card.name);

describe('names', () => {
  it.each([
    ['', 'characters.nameBlank'],
    ['   ', 'characters.nameBlank'],
    ['Bo', 'characters.nameTaken'],
    ['  bo ', 'characters.nameTaken'],
    ['x'.repeat(121), 'characters.nameLong'],
    ['Cy', null],
  ])('%j', (name, key) => {
    expect(nameProblem(name)?.key ?? null).toBe(key);
  });

  it('stems as the native side does', () => {
    expect(stemOf(' a/b:c ')).toBe('a_b_c');
    expect(stemOf('..x..')).toBe('x');
    expect(stemOf('...')).toBe('character');
  });
});

describe('rename', () => {
  it('refuses a name another character has, without asking the native side', async () => {
    expect(await rename('Ada', 'bo')).toBe(false);
    expect(fake.callsOf('character_rename')).toHaveLength(0);
    expect(notice.value).toMatchObject({ kind: 'error', key: 'characters.nameTaken', values: { name: 'Bo' } });
    expect(names()).toEqual(['Ada', 'Bo', 'Guide']);
  });

  it('shows the native refusal and keeps the list', async () => {
    fake.fail('character_rename', 'conflict: Cy already exists');
    expect(await rename('Ada', 'Cy')).toBe(false);
    expect(notice.value).toMatchObject({ kind: 'error', key: 'characters.renameFailed', detail: 'conflict: Cy already exists' });
    expect(names()).toEqual(['Ada', 'Bo', 'Guide']);
  });

  it('renames, and the active character follows its new name', async () => {
    activeCharacter.value = 'Ada';
    fake.on('character_rename', ({ newName }) => {
      cards = cards.map((c) => (c.file_name === 'Ada' ? card(newName) : c));
      return card(newName);
    });
    expect(await rename('Ada', 'Ava')).toBe(true);
    expect(fake.callsOf('character_rename')[0]!.args).toEqual({ oldName: 'Ada', newName: 'Ava' });
    expect(names()).toEqual(['Ava', 'Bo', 'Guide']);
    expect(activeCharacter.value).toBe('Ava');
    expect(fake.callsOf('set_active_character_id').at(-1)!.args).toEqual({ characterId: 'Ava' });
  });

  it('an extension card cannot be renamed', async () => {
    expect(await rename('Guide', 'Mine')).toBe(false);
    expect(notice.value?.key).toBe('characters.readOnly');
  });
});

describe('import', () => {
  it.each(['/tmp/card.txt', '/tmp/card', ''])('refuses %j before asking', async (path) => {
    expect(await importCard(path)).toBe(false);
    expect(fake.callsOf('character_import_png').length + fake.callsOf('character_import_json').length).toBe(0);
    expect(notice.value?.key).toBe('characters.importKind');
  });

  it('a failed import leaves the list unchanged and says why', async () => {
    fake.fail('character_import_png', 'card: no character data in the PNG');
    const before = list.value;
    expect(await importCard('/tmp/photo.PNG')).toBe(false);
    expect(fake.callsOf('character_import_png')[0]!.args).toEqual({ sourcePath: '/tmp/photo.PNG' });
    expect(list.value).toBe(before);
    expect(notice.value).toMatchObject({ kind: 'error', key: 'characters.importFailed', values: { file: 'photo.PNG' }, detail: 'card: no character data in the PNG' });
  });

  it('an imported card shows in the list, chosen', async () => {
    fake.on('character_import_json', () => {
      cards = [...cards, card('Cy')];
      return card('Cy');
    });
    expect(await importCard(' /tmp/cy.json ')).toBe(true);
    expect(names()).toContain('Cy');
    expect(draft.value?.name).toBe('Cy');
    expect(notice.value).toMatchObject({ kind: 'ok', key: 'characters.imported' });
  });
});

describe('delete', () => {
  it('asks first; cancelling deletes nothing', async () => {
    fake.on('character_delete', () => null);
    askDelete('Bo');
    expect(pendingDelete.value).toBe('Bo');
    cancelDelete();
    expect(await confirmDelete()).toBe(false);
    expect(fake.callsOf('character_delete')).toHaveLength(0);
  });

  it('deleting the active character goes back to the default', async () => {
    activeCharacter.value = 'Bo';
    fake.on('character_delete', ({ fileName }) => {
      cards = cards.filter((c) => c.file_name !== fileName);
      return null;
    });
    askDelete('Bo');
    expect(await confirmDelete()).toBe(true);
    expect(names()).toEqual(['Ada', 'Guide']);
    expect(activeCharacter.value).toBe(DEFAULT_CHARACTER);
  });
});

describe('create, save, copy, export', () => {
  it('create refuses an existing name (the native side would overwrite its card)', async () => {
    expect(await create({ name: 'ada' })).toBe(false);
    expect(fake.callsOf('character_create')).toHaveLength(0);
  });

  it('save sends the edited card; an extension card is not saved', async () => {
    fake.on('character_save', ({ character }) => character);
    await select('Ada');
    draft.value = { ...draft.value!, description: 'Curious' };
    expect(await save()).toBe(true);
    expect((fake.callsOf('character_save')[0]!.args.character as Character).description).toBe('Curious');
    await select('Guide');
    expect(await save()).toBe(false);
    expect(fake.callsOf('character_save')).toHaveLength(1);
  });

  it('copies an extension card under a free name as the person\'s own', async () => {
    cards.push(card('Guide (copy)'));
    await loadList();
    fake.on('character_save', ({ character }) => character);
    expect(await copyCard('Guide')).toBe(true);
    const sent = fake.callsOf('character_save')[0]!.args.character as Character;
    expect(sent).toMatchObject({ name: 'Guide (copy 2)', source: 'user', extension_slug: null, file_name: null });
    expect(sent.data.name).toBe('Guide (copy 2)');
  });

  it.each([
    ['png', 'out.png', 'characters.exportWhere'],
    ['png', '/tmp/out.json', 'characters.exportKind'],
    ['json', '/tmp/out.png', 'characters.exportKind'],
  ] as const)('export %s to %s is refused before asking', async (kind, path, key) => {
    expect(await exportCard('Ada', kind, path)).toBe(false);
    expect(notice.value?.key).toBe(key);
    expect(fake.calls.filter((c) => c.cmd.startsWith('character_export'))).toHaveLength(0);
  });

  it('export asks with the card and the path', async () => {
    fake.on('character_export_png', () => null);
    expect(await exportCard('Ada', 'png', '/tmp/Ada.png')).toBe(true);
    expect(fake.callsOf('character_export_png')[0]!.args).toEqual({ fileName: 'Ada', targetPath: '/tmp/Ada.png' });
  });
});

describe('one list for every window', () => {
  it('a card made and one removed in another window show here at once, the avatars and the selection with them', async () => {
    const unfollowWindows = followOtherWindows();
    const unfollowList = followList();
    try {
      await select('Bo');
      cards = [...cards.filter((c) => c.file_name !== 'Bo'), card('Cy')];
      dispatchEvent(new StorageEvent('storage', { key: 'talvex.charactersChanged', newValue: '1' }));
      await vi.waitFor(() => {
        expect(names()).toEqual(['Ada', 'Guide', 'Cy']);
        expect(Object.keys(avatars.value).sort()).toEqual(['Ada', 'Cy', 'Guide']);
        expect(selected.value).toBeNull();
      });
      expect(characters.value.map((c) => c.file_name)).toEqual(list.value.map((i) => i.fileName));
    } finally {
      unfollowList();
      unfollowWindows();
    }
  });
});
