// The keys group: the stored secrets, each stored, revealed or removed.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../state/i18n';
import { Card, Confirm, TaskLine } from '../ui/controls';
import * as keys from './keys';

// One secret: whether it is stored; its value only while revealed; a new
// value typed in a password field; removal after a yes.
export function SecretField({ secretKey, label }: { secretKey: string; label: string }) {
  const s = keys.secretFor(secretKey);
  const v = s.view.value;
  const [value, setValue] = useState('');
  const id = `secret-${secretKey.replace(/[^A-Za-z0-9]/g, '-')}`;
  return (
    <div class="secret-field" aria-label={label}>
      <p class="label">
        {label} · {v.stored === null ? '…' : v.stored ? t.value('settings:keys.stored') : t.value('settings:keys.notStored')}
      </p>
      {v.revealed !== null && (
        <code class="secret" aria-label={t.value('settings:keys.valueOf', { name: label })}>
          {v.revealed}
        </code>
      )}
      <form
        class="inline"
        onSubmit={(e) => {
          e.preventDefault();
          void keys.save(secretKey, value).then((ok) => ok && setValue(''));
        }}
      >
        <input id={id} type="password" autoComplete="off" aria-label={t.value('settings:keys.newValue', { name: label })} value={value} onInput={(e) => setValue(e.currentTarget.value)} />
        <button type="submit" class="secondary">
          {t.value('settings:save')}
        </button>
        {v.stored &&
          (v.revealed === null ? (
            <button type="button" class="secondary" onClick={() => void keys.reveal(secretKey)}>
              {t.value('settings:keys.reveal')}
            </button>
          ) : (
            <button type="button" class="secondary" onClick={() => keys.hide(secretKey)}>
              {t.value('settings:keys.hide')}
            </button>
          ))}
        {v.stored && (
          <button type="button" class="secondary" onClick={() => keys.askRemove(secretKey)}>
            {t.value('settings:keys.remove')}
          </button>
        )}
      </form>
      {v.confirmingRemove && (
        <Confirm
          question={t.value('settings:keys.confirmRemove', { name: label })}
          yes={t.value('settings:keys.remove')}
          onYes={() => keys.remove(secretKey)}
          onNo={() => keys.askRemove(secretKey, false)}
        />
      )}
      <TaskLine task={s.task} />
    </div>
  );
}

export function KeysGroup() {
  useEffect(() => {
    void keys.loadKeys();
  }, []);
  const [name, setName] = useState('');
  const labelOf = (k: string) => {
    const known = keys.KNOWN_KEYS.find((x) => x.key === k);
    return known ? t.value(known.label) : k;
  };
  return (
    <Card title={t.value('settings:keys.title')} id="keys">
      <p class="hint">{t.value('settings:keys.hint')}</p>
      {keys.keys.value.map((k) => (
        <SecretField key={k} secretKey={k} label={labelOf(k)} />
      ))}
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          if (keys.addKey(name)) setName('');
        }}
      >
        <label for="new-key">{t.value('settings:keys.addKey')}</label>
        <div class="inline">
          <input id="new-key" type="text" spellcheck={false} value={name} placeholder="talvex.example" onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit" class="secondary">
            {t.value('settings:keys.add')}
          </button>
        </div>
      </form>
      <TaskLine task={keys.keysTask} />
    </Card>
  );
}
