// The Extensions section: what is installed, an install from an archive,
// the extension host with its extensions and their commands, and the
// backgrounds extensions bring.

import { useEffect, useRef, useState } from 'preact/hooks';
import { formatSize, t } from '../state/i18n';
import { backgroundSource } from '../state/characters';
import type { ViewProps } from '../ui/view';
import { Card, Confirm, Progress, TaskLine, Toggle } from '../ui/controls';
import {
  askRemove,
  backgrounds,
  backgroundTask,
  broughtText,
  cancelRemove,
  clearInstall,
  commandResult,
  commandTask,
  commandsOf,
  confirmRemove,
  confirming,
  details,
  detailsTask,
  host,
  askHostRemoval,
  hostConfirming,
  hostExtensions,
  hostInstallTask,
  hostListTask,
  hostTask,
  installShown,
  installArchive,
  installOnHost,
  installed,
  listHostExtensions,
  listTask,
  loadSection,
  loadPicture,
  pictures,
  readWorkflow,
  refreshBackgrounds,
  removeFromHost,
  removeTask,
  runCommand,
  setHostRunning,
  showDetails,
  slugForArchive,
} from './model';

export function ExtensionsSection({ location }: ViewProps) {
  useEffect(() => {
    void loadSection();
  }, []);
  // /extensions?focus=install: ready to choose an archive.
  const focusInstall = location.query.get('focus') === 'install';
  return (
    <main class="page settings-page" aria-labelledby="extensions-title">
      <h1 id="extensions-title">{t.value('settings:ext.title')}</h1>
      <Installed />
      <InstallFromArchive focus={focusInstall} />
      <Host />
      <Backgrounds />
    </main>
  );
}

function Installed() {
  const list = installed.value;
  return (
    <Card title={t.value('settings:ext.installed')} id="ext-installed">
      <TaskLine task={listTask} />
      {list.length === 0 && !listTask.value.busy && <p class="empty">{t.value('settings:ext.none')}</p>}
      <ul class="items" aria-label={t.value('settings:ext.installed')}>
        {list.map((e) => {
          const brings = broughtText(e.contributes);
          return (
            <li key={e.slug} class="item">
              <div class="item-main">
                <strong>{e.display_name ?? e.slug}</strong>
                <span class="soft">
                  {e.slug}
                  {e.version ? ` · ${e.version}` : ''}
                  {e.publisher ? ` · ${e.publisher}` : ''}
                </span>
                {e.description && <span>{e.description}</span>}
                {brings && <span class="soft">{brings}</span>}
              </div>
              <button type="button" class="secondary" onClick={() => askRemove(e.slug)} aria-label={t.value('settings:ext.removeNamed', { name: e.slug })}>
                {t.value('settings:ext.remove')}
              </button>
            </li>
          );
        })}
      </ul>
      {confirming.value && (
        <Confirm
          question={t.value('settings:ext.confirmRemove', { name: confirming.value })}
          yes={t.value('settings:ext.remove')}
          onYes={confirmRemove}
          onNo={cancelRemove}
        />
      )}
      <TaskLine task={removeTask} />
    </Card>
  );
}

function InstallFromArchive({ focus }: { focus: boolean }) {
  const [file, setFile] = useState<File | null>(null);
  const [slug, setSlug] = useState('');
  // The name made from the last archive: replaced with the next archive's
  // unless the person typed one of their own.
  const [suggested, setSuggested] = useState('');
  const input = useRef<HTMLInputElement>(null);
  // The name being made from the chosen archive's manifest; an install asked
  // for meanwhile waits for it, typing a name drops it.
  const pending = useRef<Promise<string> | null>(null);
  useEffect(() => {
    if (focus) input.current?.focus();
  }, [focus]);
  const s = installShown.value;
  const running = s.stage === 'reading' || s.stage === 'installing' || s.stage === 'refreshing';
  return (
    <Card title={t.value('settings:ext.installTitle')} id="ext-install">
      <p class="hint">{t.value('settings:ext.installHint')}</p>
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          if (!file) return;
          const waiting = pending.current;
          void (waiting ? waiting.then((named) => installArchive(file, named)) : installArchive(file, slug));
        }}
      >
        <label for="ext-archive">{t.value('settings:ext.archive')}</label>
        <input
          id="ext-archive"
          type="file"
          ref={input}
          accept=".zip,application/zip"
          onChange={(e) => {
            const chosen = e.currentTarget.files?.[0] ?? null;
            setFile(chosen);
            clearInstall();
            pending.current = null;
            if (chosen && (!slug || slug === suggested)) {
              const naming = slugForArchive(chosen);
              pending.current = naming;
              void naming.then((next) => {
                // Only for the file still chosen, and a name not typed since.
                if (pending.current !== naming) return;
                pending.current = null;
                setSlug(next);
                setSuggested(next);
              });
            }
          }}
        />
        <label for="ext-slug">{t.value('settings:ext.slug')}</label>
        <input
          id="ext-slug"
          type="text"
          value={slug}
          placeholder={t.value('settings:ext.slugPlaceholder')}
          spellcheck={false}
          onInput={(e) => {
            pending.current = null;
            setSlug(e.currentTarget.value);
          }}
        />
        <div class="actions">
          <button type="submit" class="primary" disabled={!file || running}>
            {t.value('settings:ext.install')}
          </button>
        </div>
      </form>
      {s.stage === 'reading' && <Progress value={s.loaded} max={s.total} label={t.value('settings:ext.reading', { done: formatSize(s.loaded), total: formatSize(s.total) })} />}
      {s.stage === 'installing' && <Progress value={0} max={null} label={t.value('settings:ext.unpacking', { name: s.slug ?? '' })} />}
      {s.stage === 'refreshing' && <Progress value={0} max={null} label={t.value('settings:ext.refreshing')} />}
      {s.stage === 'done' && (
        <p class="task done" role="status">
          {t.value('settings:ext.installedNow', { name: s.slug ?? '', count: s.filesWritten ?? 0 })}
        </p>
      )}
      {s.stage === 'failed' && (
        <p class="task error" role="alert">
          {t.value('settings:ext.refused', { why: s.error ?? '' })}
        </p>
      )}
    </Card>
  );
}

function Host() {
  const h = host.value;
  const [slug, setSlug] = useState('');
  const [version, setVersion] = useState('');
  const [source, setSource] = useState('');
  return (
    <Card title={t.value('settings:ext.host')} id="ext-host">
      <p>{h.running === null ? t.value('settings:ext.hostUnknown') : h.running ? t.value('settings:ext.hostRunning') : t.value('settings:ext.hostStopped')}</p>
      <Toggle label={t.value('settings:ext.hostSwitch')} on={h.running} onChange={setHostRunning} disabled={hostTask.value.busy} />
      <TaskLine task={hostTask} busy={t.value('settings:ext.hostBusy')} />
      <div class="actions">
        <button type="button" class="secondary" onClick={() => void listHostExtensions()}>
          {t.value('settings:ext.hostList')}
        </button>
        <button type="button" class="secondary" onClick={() => void readWorkflow()}>
          {t.value('settings:ext.workflowCheck')}
        </button>
      </div>
      {h.workflow && <p class={h.workflow.connected ? 'task done' : 'task error'}>{h.workflow.message}</p>}
      <TaskLine task={hostListTask} busy={t.value('settings:ext.hostListing')} />
      {hostExtensions.value && hostExtensions.value.length === 0 && <p class="empty">{t.value('settings:ext.hostNone')}</p>}
      <ul class="items">
        {(hostExtensions.value ?? []).map((e) => (
          <li key={e.slug} class="item">
            <div class="item-main">
              <strong>{e.name}</strong>
              <span class="soft">
                {e.slug} · {e.version}
              </span>
              {e.description && <span>{e.description}</span>}
            </div>
            <button type="button" class="secondary" onClick={() => void showDetails(e.slug)}>
              {t.value('settings:ext.commands')}
            </button>
            <button type="button" class="secondary" onClick={() => askHostRemoval(e.slug)}>
              {t.value('settings:ext.remove')}
            </button>
          </li>
        ))}
      </ul>
      {hostConfirming.value && (
        <Confirm
          question={t.value('settings:ext.confirmHostRemove', { name: hostConfirming.value })}
          yes={t.value('settings:ext.remove')}
          onYes={removeFromHost}
          onNo={() => askHostRemoval(null)}
        />
      )}
      <TaskLine task={detailsTask} />
      {details.value && <Commands />}
      <form
        class="fields"
        onSubmit={(e) => {
          e.preventDefault();
          void installOnHost(slug, version, source);
        }}
      >
        <h3>{t.value('settings:ext.hostInstall')}</h3>
        <label for="host-slug">{t.value('settings:ext.slug')}</label>
        <input id="host-slug" type="text" value={slug} spellcheck={false} onInput={(e) => setSlug(e.currentTarget.value)} />
        <label for="host-version">{t.value('settings:ext.version')}</label>
        <input id="host-version" type="text" value={version} placeholder="latest" onInput={(e) => setVersion(e.currentTarget.value)} />
        <label for="host-source">{t.value('settings:ext.source')}</label>
        <input id="host-source" type="url" value={source} placeholder="https://" onInput={(e) => setSource(e.currentTarget.value)} />
        <div class="actions">
          <button type="submit" class="secondary" disabled={hostInstallTask.value.busy}>
            {t.value('settings:ext.install')}
          </button>
        </div>
      </form>
      <TaskLine task={hostInstallTask} />
    </Card>
  );
}

function Commands() {
  const info = details.value!;
  const [args, setArgs] = useState('');
  const list = commandsOf(info);
  return (
    <div class="sub" aria-label={t.value('settings:ext.commandsOf', { name: info.name })}>
      <h3>{t.value('settings:ext.commandsOf', { name: info.name })}</h3>
      {list.length === 0 && <p class="empty">{t.value('settings:ext.noCommands')}</p>}
      <label for="cmd-args">{t.value('settings:ext.args')}</label>
      <input id="cmd-args" type="text" value={args} placeholder='["first", 2]' spellcheck={false} onInput={(e) => setArgs(e.currentTarget.value)} />
      <ul class="items">
        {list.map((c) => (
          <li key={c.id} class="item">
            <div class="item-main">
              <strong>{c.title}</strong>
              <span class="soft">
                {c.id}
                {c.category ? ` · ${c.category}` : ''}
              </span>
            </div>
            <button type="button" class="secondary" disabled={commandTask.value.busy} onClick={() => void runCommand(info.slug, c.id, args)}>
              {t.value('settings:ext.run')}
            </button>
          </li>
        ))}
      </ul>
      <TaskLine task={commandTask} />
      {commandResult.value && (
        <pre class="result" aria-label={t.value('settings:ext.answerOf', { name: commandResult.value.command })}>
          {commandResult.value.text}
        </pre>
      )}
    </div>
  );
}

function Backgrounds() {
  useEffect(() => {
    for (const b of backgrounds.value) void loadPicture(b.id);
  }, [backgrounds.value]);
  return (
    <Card title={t.value('settings:ext.backgrounds')} id="ext-backgrounds">
      {backgrounds.value.length === 0 && <p class="empty">{t.value('settings:ext.noBackgrounds')}</p>}
      <ul class="thumbs">
        {backgrounds.value.map((b) => (
          <li key={b.id}>
            {pictures.value[b.id] ? <img src={pictures.value[b.id]} alt="" /> : <span class="thumb-blank" />}
            <span>{b.display_name}</span>
            <span class="soft">{backgroundSource(b, installed.value)}</span>
          </li>
        ))}
      </ul>
      <div class="actions">
        <button type="button" class="secondary" onClick={() => void refreshBackgrounds()}>
          {t.value('settings:ext.lookAgain')}
        </button>
      </div>
      <TaskLine task={backgroundTask} />
    </Card>
  );
}
