import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../bridge/fake';
import { useBridge, type InstalledExtension } from '../bridge';
import {
  askRemove,
  backgrounds,
  commandResult,
  commandTask,
  confirmRemove,
  confirming,
  host,
  hostTask,
  install,
  installShown,
  installArchive,
  installed,
  loadInstalled,
  parseArgs,
  resetExtensions,
  runCommand,
  setHostRunning,
  slugForArchive,
  slugProblem,
  suggestedSlug,
  useArchiveReader,
  type InstallStage,
} from './model';

const notes: InstalledExtension = {
  slug: 'acme/notes',
  install_dir: '/data/extensions/acme/notes',
  version: '1.0.0',
  display_name: 'Notes',
  description: null,
  publisher: 'acme',
  contributes: ['backgrounds'],
};
const sky: InstalledExtension = { ...notes, slug: 'acme/sky', display_name: 'Sky', install_dir: '/data/extensions/acme/sky' };

const archive = (name: string, bytes: BlobPart = 'PK\u0003\u0004zip') => new File([bytes], name, { type: 'application/zip' });

// A zip archive of the given files, each stored or deflated.
async function zipOf(files: [string, string, 'stored' | 'deflated'][]): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  const directory: Uint8Array[] = [];
  let offset = 0;
  for (const [name, text, how] of files) {
    const raw = new TextEncoder().encode(text);
    const data =
      how === 'stored'
        ? raw
        : new Uint8Array(
            await new Response(
              new ReadableStream<BufferSource>({
                start(c) {
                  c.enqueue(raw);
                  c.close();
                },
              }).pipeThrough(new CompressionStream('deflate-raw')),
            ).arrayBuffer(),
          );
    const nameBytes = new TextEncoder().encode(name);
    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(8, how === 'stored' ? 0 : 8, true);
    local.setUint32(18, data.length, true);
    local.setUint32(22, raw.length, true);
    local.setUint16(26, nameBytes.length, true);
    const central = new DataView(new ArrayBuffer(46));
    central.setUint32(0, 0x02014b50, true);
    central.setUint16(10, how === 'stored' ? 0 : 8, true);
    central.setUint32(20, data.length, true);
    central.setUint32(24, raw.length, true);
    central.setUint16(28, nameBytes.length, true);
    central.setUint32(42, offset, true);
    parts.push(new Uint8Array(local.buffer), nameBytes, data);
    directory.push(new Uint8Array(central.buffer), nameBytes);
    offset += 30 + nameBytes.length + data.length;
  }
  const size = directory.reduce((n, d) => n + d.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, files.length, true);
  end.setUint16(10, files.length, true);
  end.setUint32(12, size, true);
  end.setUint32(16, offset, true);
  const all = [...parts, ...directory, new Uint8Array(end.buffer)];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  all.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  return out;
}

const manifest = (m: object) => JSON.stringify(m);

describe('extensions', () => {
  let fake: FakeBridge;
  let onDisk: InstalledExtension[];
  beforeEach(() => {
    resetExtensions();
    onDisk = [notes];
    fake = installFakeBridge()
      .on('marketplace_extension_list_installed', () => onDisk)
      .on('background_refresh', () => 1)
      .on('background_list', () => [{ id: 'acme/sky/blue', slug: 'acme/sky', display_name: 'blue', file_name: 'blue.png', mime_type: 'image/png' }])
      .on('character_refresh', () => 0);
    // The archive read in two steps, as a large file is.
    useArchiveReader(async (file, progress) => {
      progress(Math.floor(file.size / 2), file.size);
      progress(file.size, file.size);
      return 'UEsDBHppcA==';
    });
  });
  afterEach(() => {
    resetExtensions();
    useBridge(null);
  });

  it('installs an archive: progress, then the new list and what it brings looked for again', async () => {
    await loadInstalled();
    const stages: InstallStage[] = [];
    const loaded: number[] = [];
    const stop = install.subscribe((s) => {
      if (stages.at(-1) !== s.stage) stages.push(s.stage);
      if (s.stage === 'reading') loaded.push(s.loaded);
    });
    fake.on('marketplace_extension_install_from_zip', ({ slug }) => {
      onDisk = [notes, sky];
      return { slug, install_dir: '/data/extensions/acme/sky', files_written: 3 };
    });
    expect(await installArchive(archive('sky.zip'), '  acme/sky ')).toBe(true);
    stop();
    expect(stages).toEqual(['idle', 'reading', 'installing', 'refreshing', 'done']);
    expect(loaded.at(-1)).toBe(archive('sky.zip').size);
    expect(fake.callsOf('marketplace_extension_install_from_zip')[0]?.args).toEqual({ slug: 'acme/sky', zipBase64: 'UEsDBHppcA==' });
    expect(installed.value.map((e) => e.slug)).toEqual(['acme/notes', 'acme/sky']);
    expect(install.value.filesWritten).toBe(3);
    expect(fake.callsOf('background_refresh')).toHaveLength(1);
    expect(fake.callsOf('character_refresh')).toHaveLength(1);
    expect(backgrounds.value).toHaveLength(1);
  });

  it('a refused install says the native text and leaves the list as it was', async () => {
    await loadInstalled();
    const before = installed.value;
    fake.fail('marketplace_extension_install_from_zip', 'open zip: invalid Zip archive: Could not find EOCD');
    expect(await installArchive(archive('broken.zip', 'not a zip'), 'acme/broken')).toBe(false);
    expect(install.value.stage).toBe('failed');
    expect(install.value.error).toBe('open zip: invalid Zip archive: Could not find EOCD');
    expect(installed.value).toBe(before);
    expect(fake.callsOf('marketplace_extension_list_installed')).toHaveLength(1);
    expect(fake.callsOf('background_refresh')).toHaveLength(0);
    expect(fake.callsOf('character_refresh')).toHaveLength(0);
  });

  it.each([
    ['a file that is no archive', archive('notes.txt'), 'acme/notes', 'settings:ext.notZip'],
    ['an empty archive', archive('notes.zip', ''), 'acme/notes', 'settings:ext.emptyFile'],
    ['no name', archive('notes.zip'), '   ', 'settings:ext.slugEmpty'],
    ['one part', archive('notes.zip'), 'notes', 'settings:ext.slugShape'],
    ['three parts', archive('notes.zip'), 'acme/notes/extra', 'settings:ext.slugShape'],
    ['an empty part', archive('notes.zip'), 'acme//notes', 'settings:ext.slugShape'],
    ['a parent part', archive('notes.zip'), 'acme/..', 'settings:ext.slugChars'],
    ['a blank inside', archive('notes.zip'), 'acme/my notes', 'settings:ext.slugChars'],
  ])('refuses %s before sending anything', async (_, file, slug, why) => {
    expect(await installArchive(file, slug)).toBe(false);
    expect(install.value).toMatchObject({ stage: 'failed', error: why });
    expect(fake.callsOf('marketplace_extension_install_from_zip')).toHaveLength(0);
  });

  it.each<[string, [string, string, 'stored' | 'deflated'][] | string, string]>([
    ['the manifest names its publisher', [['package.json', manifest({ name: 'notes', publisher: 'acme' }), 'stored']], 'acme/notes'],
    ['a deflated manifest', [['README.md', 'hi', 'deflated'], ['package.json', manifest({ name: 'notes', publisher: 'acme', version: '1.0.0' }), 'deflated']], 'acme/notes'],
    ['a scoped name and a publisher with a blank', [['package.json', manifest({ name: '@acme/notes', publisher: 'Acme Labs' }), 'stored']], 'Acme-Labs/notes'],
    ['no publisher', [['package.json', manifest({ name: 'notes' }), 'stored']], 'local/notes-1.2'],
    ['a publisher that is no text', [['package.json', manifest({ name: 'notes', publisher: 5 }), 'stored']], 'local/notes-1.2'],
    ['no manifest at the top', [['notes/package.json', manifest({ name: 'notes', publisher: 'acme' }), 'stored']], 'local/notes-1.2'],
    ['a manifest that is not JSON', [['package.json', '{ name', 'stored']], 'local/notes-1.2'],
    ['a file that is no zip', 'just text', 'local/notes-1.2'],
  ])('starts the name from the archive: %s', async (_, content, want) => {
    const bytes: BlobPart = typeof content === 'string' ? content : ((await zipOf(content)) as Uint8Array<ArrayBuffer>);
    const slug = await slugForArchive(archive('notes-1.2.zip', bytes));
    expect(slug).toBe(want);
    expect(slugProblem(slug)).toBeNull();
  });

  it('suggests a name the slug rule takes', () => {
    for (const name of ['My Notes 1.2.zip', '...zip', 'x.ZIP', 'über-app.zip']) expect(slugProblem(suggestedSlug(name))).toBeNull();
  });

  it('removes only after the yes, then lists again', async () => {
    onDisk = [notes, sky];
    await loadInstalled();
    fake.on('marketplace_extension_uninstall', ({ slug }) => {
      onDisk = onDisk.filter((e) => e.slug !== slug);
      return { slug, removed: true, install_dir: '' };
    });
    askRemove('acme/sky');
    expect(fake.callsOf('marketplace_extension_uninstall')).toHaveLength(0);
    expect(await confirmRemove()).toBe(true);
    expect(fake.callsOf('marketplace_extension_uninstall')[0]?.args).toEqual({ slug: 'acme/sky' });
    expect(confirming.value).toBeNull();
    expect(installed.value.map((e) => e.slug)).toEqual(['acme/notes']);
  });

  it('says an extension is installed only while it is: its removal takes the line away', async () => {
    await loadInstalled();
    fake.on('marketplace_extension_install_from_zip', ({ slug }) => {
      onDisk = [notes, sky];
      return { slug, install_dir: '/data/extensions/acme/sky', files_written: 3 };
    });
    await installArchive(archive('sky.zip'), 'acme/sky');
    expect(installShown.value).toMatchObject({ stage: 'done', slug: 'acme/sky', filesWritten: 3 });
    fake.on('marketplace_extension_uninstall', ({ slug }) => {
      onDisk = onDisk.filter((e) => e.slug !== slug);
      return { slug, removed: true, install_dir: '' };
    });
    askRemove('acme/sky');
    await confirmRemove();
    expect(installShown.value.stage).toBe('idle');
  });

  it('keeps the host start\'s refusal in sight after the status is read', async () => {
    fake.fail('start_extension_host', 'Extension host script not found: /opt/host.js');
    fake.on('get_extension_host_status', () => ({ running: false, message: 'Extension host is not running' }));
    await setHostRunning(true);
    expect(host.value.running).toBe(false);
    expect(hostTask.value.error).toBe('Extension host script not found: /opt/host.js');
  });

  it.each([
    ['', []],
    ['["a", 2, null]', ['a', 2, null]],
    ['{"a": 1}', null],
    ['[1,', null],
  ])('reads the arguments %j', (text, expected) => {
    expect(parseArgs(text)).toEqual(expected);
  });

  it('runs an extension command with its arguments and shows the answer; bad arguments send nothing', async () => {
    fake.on('execute_extension_command', () => false);
    await runCommand('acme/notes', 'notes.open', 'not json');
    expect(commandTask.value.error).toBe('settings:ext.badArgs');
    expect(fake.callsOf('execute_extension_command')).toHaveLength(0);
    await runCommand('acme/notes', 'notes.open', '["today"]');
    expect(fake.callsOf('execute_extension_command')[0]?.args).toEqual({ extensionSlug: 'acme/notes', command: 'notes.open', args: ['today'] });
    // false is an answer, not a failure.
    expect(commandResult.value).toEqual({ command: 'notes.open', text: 'false' });
  });
});
