import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge, type Character } from '../bridge';
import { installFakeBridge } from '../bridge/fake';
import { activeCharacter, avatar, backgroundImage, characterForSlot, chooseBackground, chooseCharacter, DEFAULT_CHARACTER, followOtherWindows, loadCharacters } from './characters';
import { DEFAULT_PREFERENCES, preferences, updatePreferences } from './preferences';

const card = (file: string, name: string) => ({ file_name: file, name, source: 'user' }) as unknown as Character;

beforeEach(() => localStorage.clear());
afterEach(() => useBridge(null));

describe('characters', () => {
  it('fall back from the character plugin to the commands', async () => {
    const fake = installFakeBridge()
      .on('character_list', () => [card('ada.png', 'Ada'), card('bo.png', 'Bo')])
      .on('background_list', () => [])
      .on('marketplace_extension_list_installed', () => []);
    await loadCharacters();
    expect(fake.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['plugin:talvex-character|character_list', 'character_list']);
    expect(fake.callsOf('character_list')[0]!.args).toEqual({ shallow: true });
    expect(activeCharacter.value).toBe(DEFAULT_CHARACTER);
    expect(characterForSlot(2)).toBe('bo.png');
    expect(characterForSlot(0)).toBe(DEFAULT_CHARACTER);
    expect(characterForSlot(5)).toBeNull();
  });

  it('go on as "default" when no list can be had', async () => {
    installFakeBridge().fail('character_list', 'poisoned lock: another task failed inside');
    await loadCharacters();
    expect(activeCharacter.value).toBe(DEFAULT_CHARACTER);
  });

  it('remember the chosen one, tell the memory, and show its avatar', async () => {
    const fake = installFakeBridge()
      .on('set_active_character_id', () => null)
      .on('character_get_avatar', ({ fileName }) => ({ file_name: fileName, mime_type: 'image/png', base64: 'iVBO' }));
    await chooseCharacter('ada.png');
    expect(fake.callsOf('set_active_character_id')[0]!.args).toEqual({ characterId: 'ada.png' });
    expect(avatar.value).toBe('data:image/png;base64,iVBO');
    expect(localStorage.getItem('talvex.character')).toBe('ada.png');
    await chooseCharacter(DEFAULT_CHARACTER);
    expect(fake.callsOf('set_active_character_id')[1]!.args).toEqual({ characterId: null });
    expect(avatar.value).toBeNull();
  });

  describe('the background', () => {
    const sky = { id: 'acme/good:sky', slug: 'acme/good', display_name: 'Sky', file_name: 'sky.png', mime_type: 'image/png' };
    let stop: () => void = () => {};
    beforeEach(async () => {
      preferences.value = DEFAULT_PREFERENCES;
      installFakeBridge()
        .on('character_list', () => [])
        .on('background_list', () => [sky])
        .on('marketplace_extension_list_installed', () => [])
        .on('background_get', ({ id }) => ({ id, mime_type: 'image/png', base64: 'c2t5' }));
      stop = followOtherWindows();
      await loadCharacters();
    });
    afterEach(async () => {
      await chooseBackground(null);
      stop();
    });

    // The settings choose it in the preferences, the bar's picker here: both
    // are the one choice that the bar and the stage draw.
    it.each([
      ['chosen in the settings', () => void updatePreferences((p) => ({ ...p, background: sky.id }))],
      ['chosen in the bar', () => void chooseBackground(sky.id)],
    ])('shows when %s', async (_, choose) => {
      expect(backgroundImage.value).toBeNull();
      choose();
      await vi.waitFor(() => expect(backgroundImage.value).not.toBeNull(), { timeout: 2000 });
      expect(backgroundImage.value).toBe('data:image/png;base64,c2t5');
      expect(preferences.value.background).toBe(sky.id);
      updatePreferences((p) => ({ ...p, background: null }));
      await vi.waitFor(() => expect(backgroundImage.value).toBeNull(), { timeout: 2000 });
    });

    it('shows none for one no longer listed', async () => {
      updatePreferences((p) => ({ ...p, background: 'gone/away:x' }));
      await loadCharacters();
      expect(backgroundImage.value).toBeNull();
    });

    it('takes over the choice the bar kept before', async () => {
      localStorage.setItem('talvex.background', sky.id);
      await loadCharacters();
      await vi.waitFor(() => expect(backgroundImage.value).not.toBeNull(), { timeout: 2000 });
      expect(preferences.value.background).toBe(sky.id);
      expect(localStorage.getItem('talvex.background')).toBeNull();
    });
  });
});
