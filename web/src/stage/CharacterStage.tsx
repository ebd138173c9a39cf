// The character stage (window "stage"): the active character's picture in
// front of the chosen background. The bar makes the window; the tray shows,
// hides and places it.

import { useEffect } from 'preact/hooks';
import { t } from '../state/i18n';
import {
  activeCharacter,
  avatar,
  backgroundImage,
  characters,
  DEFAULT_CHARACTER,
  expression,
  loadCharacters,
} from '../state/characters';
import './stage.css';

export function CharacterStage() {
  useEffect(() => {
    // The window follows another window's choice (state/follow.ts).
    void loadCharacters();
  }, []);
  const name = activeCharacter.value;
  const character = characters.value.find((c) => c.file_name === name);
  const face = expression.value ?? avatar.value;
  const style = backgroundImage.value ? { backgroundImage: `url("${backgroundImage.value}")` } : undefined;
  return (
    <main class="stage" style={style} aria-label={t.value('menu.characterStage')}>
      {name !== DEFAULT_CHARACTER && face ? (
        <figure>
          <img src={face} alt={character?.name ?? name} />
          <figcaption>{character?.name ?? name}</figcaption>
        </figure>
      ) : (
        <p class="stage-empty">{t.value('stage.empty')}</p>
      )}
    </main>
  );
}
