import { LANGUAGES, language, setLanguage, t, isLanguage } from '../app/i18n';
import { Link } from './Link';
import './page.css';

export function Settings() {
  return (
    <main class="page narrow">
      <h1>{t.value('settings:title')}</h1>
      <label for="language">{t.value('settings:language')}</label>
      <select
        id="language"
        value={language.value}
        onChange={(e) => {
          const lng = e.currentTarget.value;
          if (isLanguage(lng)) void setLanguage(lng);
        }}
      >
        {LANGUAGES.map((lng) => (
          <option value={lng} key={lng}>
            {t.value(`languages.${lng}`)}
          </option>
        ))}
      </select>
      <nav>
        <Link href="/">{t.value('back')}</Link>
      </nav>
    </main>
  );
}
