import { t } from '../app/i18n';

export function CharacterStage() {
  return <main class="stage">{t.value('stage.empty')}</main>;
}
