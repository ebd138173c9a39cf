// Characters: the cards with their avatars, the chosen one's card to edit,
// its expressions, import and export, and which one the assistant wears.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../state/i18n';
import { listen, type Character } from '../bridge';
import { sourceOf } from '../state/characters';
import {
  activeCharacter,
  askDelete,
  avatars,
  busy,
  cancelDelete,
  confirmDelete,
  copyCard,
  create,
  defaultLabels,
  draft,
  edit,
  exportCard,
  expressions,
  importCard,
  importDropped,
  importSprite,
  importSpriteFolder,
  list,
  listError,
  makeActive,
  dismissNotice,
  notice,
  pendingDelete,
  rename,
  save,
  select,
  selected,
  startCharacters,
  followList,
  type CardKind,
  type CharacterItem,
} from './model';
import '../ui/section.css';
import './characters.css';

const tr = (key: string, values?: Record<string, string | number>) => t.value(`dashboard:${key}`, values);

function Avatar({ fileName, name, size }: { fileName: string; name: string; size: number }) {
  const src = avatars.value[fileName];
  return src ? (
    <img class="char-avatar" src={src} alt="" width={size} height={size} style={{ width: `${size}px`, height: `${size}px` }} data-character={fileName} />
  ) : (
    <span class="char-avatar char-avatar-initial" style={{ width: `${size}px`, height: `${size}px` }} aria-hidden="true">
      {name.trim().charAt(0).toUpperCase() || '?'}
    </span>
  );
}

function Notice() {
  const n = notice.value;
  if (!n) return null;
  return (
    <div class={n.kind === 'error' ? 'sec-error char-notice' : 'sec-ok char-notice'} role={n.kind === 'error' ? 'alert' : 'status'}>
      <span>{tr(n.key, n.values)}</span>
      {n.detail && <span class="char-notice-detail">{n.detail}</span>}
      <button type="button" class="sec-button" onClick={dismissNotice}>{tr('characters.dismiss')}</button>
    </div>
  );
}

function Row({ item }: { item: CharacterItem }) {
  const open = selected.value === item.fileName;
  const active = activeCharacter.value === item.fileName;
  const from = item.readOnly ? sourceOf(item.card) ?? item.card.extension_slug ?? '' : null;
  return (
    <li>
      <button type="button" class="char-row" aria-pressed={open} onClick={() => void select(item.fileName)}>
        <Avatar fileName={item.fileName} name={item.card.name} size={40} />
        <span class="char-row-text">
          <strong>{item.card.name}</strong>
          {from !== null && <span class="sec-soft">{tr('characters.fromExtension', { name: from })}</span>}
        </span>
        {active && <span class="char-badge">{tr('characters.active')}</span>}
      </button>
    </li>
  );
}

// Under the page's heading, not beside it: a form in the heading's row
// would pull the heading down to its middle.
function NewCharacter({ onClose }: { onClose: () => void }) {
  const [fields, setFields] = useState({ name: '', description: '', personality: '', first_mes: '' });
  const field = (key: keyof typeof fields, multi = false) => (
    <>
      <label class="sec-label" for={`new-${key}`}>{tr(`characters.field.${key}`)}</label>
      {multi ? (
        <textarea id={`new-${key}`} class="sec-input" value={fields[key]} onInput={(e) => setFields({ ...fields, [key]: e.currentTarget.value })} />
      ) : (
        <input id={`new-${key}`} class="sec-input wide" value={fields[key]} onInput={(e) => setFields({ ...fields, [key]: e.currentTarget.value })} />
      )}
    </>
  );
  return (
    <form class="sec-card" aria-label={tr('characters.new')}
      onSubmit={async (e) => {
        e.preventDefault();
        if (await create(fields)) onClose();
      }}>
      {field('name')}
      {field('description', true)}
      {field('personality', true)}
      {field('first_mes', true)}
      <div class="sec-row actions">
        <button type="submit" class="sec-button primary" disabled={busy.value === 'create'}>{tr('characters.create')}</button>
        <button type="button" class="sec-button" onClick={onClose}>{tr('characters.cancel')}</button>
      </div>
    </form>
  );
}

function ImportCard() {
  const [path, setPath] = useState('');
  const [over, setOver] = useState(false);
  return (
    <form class={over ? 'sec-card drop over' : 'sec-card drop'}
      onDragOver={(e) => { e.preventDefault(); setOver(true); }}
      onDragLeave={() => setOver(false)}
      onDrop={() => setOver(false)}
      onSubmit={async (e) => {
        e.preventDefault();
        if (await importCard(path)) setPath('');
      }}>
      <p class="sec-soft">{tr('characters.dropHint')}</p>
      <label class="visually-hidden" for="import-path">{tr('characters.importPath')}</label>
      <div class="sec-row">
        <input id="import-path" class="sec-input grow" value={path} placeholder={tr('characters.importPlaceholder')} onInput={(e) => setPath(e.currentTarget.value)} />
        <button type="submit" class="sec-button" disabled={busy.value === 'import'}>{tr('characters.import')}</button>
      </div>
    </form>
  );
}

const TEXT_FIELDS = ['description', 'personality', 'scenario', 'first_mes', 'mes_example', 'creator_notes', 'system_prompt', 'post_history_instructions'] as const;
const LINE_FIELDS = ['creator', 'character_version'] as const;

function Editor({ card, readOnly }: { card: Character; readOnly: boolean }) {
  const value = (key: (typeof TEXT_FIELDS)[number]) =>
    key === 'system_prompt' || key === 'post_history_instructions' ? card.data[key] : card[key];
  const set = (key: (typeof TEXT_FIELDS)[number], v: string) =>
    key === 'system_prompt' || key === 'post_history_instructions' ? edit({ data: { ...card.data, [key]: v } }) : edit({ [key]: v });
  return (
    <form class="sec-card" aria-labelledby="card-h" onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <h2 id="card-h">{tr('characters.card')}</h2>
      {readOnly && <p class="sec-soft">{tr('characters.readOnlyHint')}</p>}
      <fieldset disabled={readOnly} class="plain">
        {TEXT_FIELDS.map((key) => (
          <div key={key}>
            <label class="sec-label" for={`f-${key}`}>{tr(`characters.field.${key}`)}</label>
            <textarea id={`f-${key}`} class="sec-input" value={value(key)} onInput={(e) => set(key, e.currentTarget.value)} />
          </div>
        ))}
        {LINE_FIELDS.map((key) => (
          <div key={key}>
            <label class="sec-label" for={`f-${key}`}>{tr(`characters.field.${key}`)}</label>
            <input id={`f-${key}`} class="sec-input wide" value={card[key]} onInput={(e) => edit({ [key]: e.currentTarget.value })} />
          </div>
        ))}
        <label class="sec-label" for="f-tags">{tr('characters.field.tags')}</label>
        <input id="f-tags" class="sec-input wide" value={card.tags.join(', ')}
          onInput={(e) => edit({ tags: e.currentTarget.value.split(',').map((s) => s.trim()).filter(Boolean) })} />
        <label class="sec-label" for="f-talk">{tr('characters.field.talkativeness')}</label>
        <input id="f-talk" type="range" min={0} max={1} step={0.05} value={card.talkativeness}
          onInput={(e) => edit({ talkativeness: Number(e.currentTarget.value) })} />
        {!readOnly && (
          <div class="sec-row actions">
            <button type="submit" class="sec-button primary" disabled={busy.value === 'save'}>{tr('characters.save')}</button>
          </div>
        )}
      </fieldset>
    </form>
  );
}

function Expressions({ fileName, readOnly }: { fileName: string; readOnly: boolean }) {
  const ex = expressions.value;
  const [label, setLabel] = useState('neutral');
  const [path, setPath] = useState('');
  const [folder, setFolder] = useState('');
  return (
    <section class="sec-card" aria-labelledby="ex-h">
      <h2 id="ex-h">{tr('characters.expressions')}</h2>
      {ex && ex.fileName === fileName && ex.labels.length > 0 ? (
        <ul class="expressions">
          {ex.labels.map((l) => (
            <li key={l}>
              {ex.images[l] ? <img src={ex.images[l]} alt="" width={72} height={72} /> : <span class="char-avatar char-avatar-initial" style={{ width: '72px', height: '72px' }} aria-hidden="true">?</span>}
              <span>{l}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="sec-soft">{tr('characters.noExpressions')}</p>
      )}
      {!readOnly && (
        <>
          <form class="sec-row" onSubmit={async (e) => { e.preventDefault(); if (await importSprite(fileName, label, path)) setPath(''); }}>
            <label class="visually-hidden" for="sprite-label">{tr('characters.spriteLabelName')}</label>
            <select id="sprite-label" class="sec-input" value={label} onChange={(e) => setLabel(e.currentTarget.value)}>
              {defaultLabels.value.map((l) => <option key={l} value={l}>{l}</option>)}
            </select>
            <label class="visually-hidden" for="sprite-path">{tr('characters.spritePath')}</label>
            <input id="sprite-path" class="sec-input grow" value={path} placeholder={tr('characters.spritePlaceholder')} onInput={(e) => setPath(e.currentTarget.value)} />
            <button type="submit" class="sec-button" disabled={busy.value === 'sprite'}>{tr('characters.spriteImport')}</button>
          </form>
          <form class="sec-row" onSubmit={async (e) => { e.preventDefault(); if (await importSpriteFolder(fileName, folder)) setFolder(''); }}>
            <label class="visually-hidden" for="sprite-folder">{tr('characters.folderPath')}</label>
            <input id="sprite-folder" class="sec-input grow" value={folder} placeholder={tr('characters.folderPlaceholder')} onInput={(e) => setFolder(e.currentTarget.value)} />
            <button type="submit" class="sec-button" disabled={busy.value === 'folder'}>{busy.value === 'folder' ? tr('characters.folderBusy') : tr('characters.folderImport')}</button>
          </form>
        </>
      )}
    </section>
  );
}

function Actions({ item }: { item: CharacterItem }) {
  const [name, setName] = useState(item.card.name);
  const [kind, setKind] = useState<CardKind>('png');
  const [target, setTarget] = useState('');
  useEffect(() => setName(item.card.name), [item.fileName, item.card.name]);
  const active = activeCharacter.value === item.fileName;
  return (
    <section class="sec-card" aria-labelledby="actions-h">
      <div class="char-head">
        <Avatar fileName={item.fileName} name={item.card.name} size={96} />
        <div class="grow">
          <h2 id="actions-h">{item.card.name}</h2>
          <div class="sec-row">
            <button type="button" class="sec-button" aria-pressed={active} onClick={() => void makeActive(active ? null : item.fileName)}>
              {active ? tr('characters.unsetActive') : tr('characters.setActive')}
            </button>
            {item.readOnly ? (
              <button type="button" class="sec-button" disabled={busy.value === 'copy'} onClick={() => void copyCard(item.fileName)}>{tr('characters.copy')}</button>
            ) : (
              <button type="button" class="sec-button danger" onClick={() => askDelete(item.fileName)}>{tr('characters.delete')}</button>
            )}
          </div>
        </div>
      </div>
      {!item.readOnly && (
        <form class="sec-row" onSubmit={(e) => { e.preventDefault(); void rename(item.fileName, name); }}>
          <label class="sec-inline" for="rename">{tr('characters.renameTo')}</label>
          <input id="rename" class="sec-input grow" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          <button type="submit" class="sec-button" disabled={busy.value === 'rename' || name.trim() === item.card.name}>{tr('characters.rename')}</button>
        </form>
      )}
      <form class="sec-row" onSubmit={(e) => { e.preventDefault(); void exportCard(item.fileName, kind, target); }}>
        <label class="sec-inline" for="export-kind">{tr('characters.exportAs')}</label>
        <select id="export-kind" class="sec-input" value={kind} onChange={(e) => setKind(e.currentTarget.value === 'json' ? 'json' : 'png')}>
          <option value="png">PNG</option>
          <option value="json">JSON</option>
        </select>
        <label class="visually-hidden" for="export-path">{tr('characters.exportPath')}</label>
        <input id="export-path" class="sec-input grow" value={target} placeholder={tr('characters.exportPlaceholder', { file: `${item.fileName}.${kind}` })} onInput={(e) => setTarget(e.currentTarget.value)} />
        <button type="submit" class="sec-button" disabled={busy.value === 'export'}>{tr('characters.export')}</button>
      </form>
    </section>
  );
}

function ConfirmDelete() {
  const ref = useRef<HTMLDialogElement>(null);
  const fileName = pendingDelete.value;
  useEffect(() => {
    const d = ref.current;
    if (!d) return;
    if (fileName && !d.open) d.showModal?.();
    if (!fileName && d.open) d.close();
  }, [fileName]);
  const name = list.value.find((i) => i.fileName === fileName)?.card.name ?? fileName ?? '';
  return (
    <dialog ref={ref} class="sec-card confirm" aria-labelledby="confirm-h" onCancel={() => cancelDelete()}>
      <h2 id="confirm-h">{tr('characters.confirmTitle', { name })}</h2>
      <p>{tr('characters.confirmBody')}</p>
      <div class="sec-row actions">
        <button type="button" class="sec-button danger" onClick={() => void confirmDelete()}>{tr('characters.confirmDelete')}</button>
        <button type="button" class="sec-button" onClick={() => cancelDelete()}>{tr('characters.cancel')}</button>
      </div>
    </dialog>
  );
}

export function CharactersSection() {
  useEffect(() => {
    // Said on the console once the list is in: the page journeys use the
    // section only after it.
    void startCharacters().then(() => console.info(`characters: section loaded (${list.value.length} cards)`));
    const unfollow = followList();
    const unlisten = listen('talvex://drag-drop', ({ paths }) => void importDropped(paths));
    return () => {
      unfollow();
      unlisten();
    };
  }, []);
  const [creating, setCreating] = useState(false);
  const item = list.value.find((i) => i.fileName === selected.value) ?? null;
  const card = draft.value;
  return (
    <main class="page sec wide char-page">
      <header class="sec-head">
        <h1>{tr('characters.title')}</h1>
        {!creating && <button type="button" class="sec-button primary" onClick={() => setCreating(true)}>{tr('characters.new')}</button>}
      </header>
      {creating && <NewCharacter onClose={() => setCreating(false)} />}
      <Notice />
      {listError.value && <p class="sec-error" role="alert">{listError.value}</p>}
      <div class="char-layout">
        <div class="char-side">
          {list.value.length ? (
            <ul class="sec-list" aria-label={tr('characters.list')}>{list.value.map((i) => <Row key={i.fileName} item={i} />)}</ul>
          ) : (
            <p class="sec-soft">{tr('characters.empty')}</p>
          )}
          <ImportCard />
        </div>
        <div class="char-detail">
          {item ? (
            <>
              <Actions key={item.fileName} item={item} />
              {card && <Editor card={card} readOnly={item.readOnly} />}
              <Expressions key={`ex-${item.fileName}`} fileName={item.fileName} readOnly={item.readOnly} />
            </>
          ) : (
            <p class="sec-soft">{tr('characters.pick')}</p>
          )}
        </div>
      </div>
      <ConfirmDelete />
    </main>
  );
}
