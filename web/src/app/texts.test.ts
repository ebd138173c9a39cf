// Every text the pages ask for is there in every language: the keys written
// out in the sources, and the keys built from a state's name, for each name
// the state's type allows.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Problem as ToolProblem, ToolState } from '../agent/tool';
import type { Attachment } from '../agent/screen';
import type { CanDo } from '../bar/FirstRun';
import type { NeedId } from '../bar/firstRun';
import type { AgentJobState, QuietReason, RelayStatus, TakebackStatus, VoiceProgramStatus } from '../bridge';
import { KNOWN_KINDS } from '../extensions/model';
import type { Group as MemoryGroup, Why } from '../memory/model';
import type { Group as SettingsGroup } from '../settings/SettingsPage';
import type { VadNumber } from '../settings/voice';
import type { Status } from '../state/status';
import { LANGUAGES, NAMESPACES, makeTranslator, setLanguage, startTranslations, t, type Translate } from '../state/i18n';
import type { ProgramView } from '../voice/program';
import type { FixId } from '../voice/state';
import { ISLAND_WORDS } from '../state/islandTexts';

type Tree = { [key: string]: string | Tree };
const SOURCES = join(fileURLToPath(import.meta.url), '../..');
const LOCALES = join(SOURCES, '../public/vrk-locales');

// Every name a union allows: the object must list them all, or the type
// check fails.
const names = <T extends string>(all: Record<T, true>): string[] => Object.keys(all);

// Keys built in the sources, as written there, with the names they can take.
// null: the name comes from outside and an unknown one has its own fallback.
const BUILT: Record<string, string[] | null> = {
  'agent:tool.${p.status}': names<Extract<ToolProblem, { kind: 'busy' }>['status']>({ downloading: true, starting: true }),
  'agent:relay.${r.state}': names<Exclude<RelayStatus['state'], 'serving'>>({ not_started: true, port_in_use: true, exited: true, starting: true }),
  'bar.jobState.${state}': names<Exclude<AgentJobState, 'running'> | 'working'>({
    queued: true,
    working: true,
    needs_you: true,
    done: true,
    failed: true,
    stopped: true,
  }),
  'agent:screen.kind.${p.kind}': names<Attachment['kind']>({ screen: true, timer: true, activity: true, overlay: true }),
  'bar.status.${s.status}': names<Status>({ idle: true, listening: true, thinking: true, working: true, speaking: true, needs_you: true }),
  'firstRun.need.${need.id}': names<NeedId>({ microphone: true, speech: true, agent: true }),
  'firstRun.can.${k}': names<CanDo>({ ask: true, voice: true, dictate: true, see: true, remember: true }),
  'dashboard:memory.why.${why.group}': names<Why['group']>({ voice_exchanges: true, recent_activity: true, active_alerts: true, exchange: true }),
  'dashboard:memory.group.${g}': names<MemoryGroup>({ voice_exchanges: true, recent_activity: true, active_alerts: true }),
  'settings:agent.state.${s.status}': names<ToolState['status']>({ unknown: true, stopped: true, downloading: true, starting: true, running: true, error: true }),
  'settings:agent.job.${j.state}': names<AgentJobState>({ queued: true, running: true, needs_you: true, done: true, failed: true, stopped: true }),
  'languages.${lng}': [...LANGUAGES],
  // What an extension brings: the kinds Talvex uses; another keeps its own name.
  'settings:ext.kind.${kind}': [...KNOWN_KINDS],
  'settings:privacy.pointer.${tb.state}': names<TakebackStatus['state']>({ driving: true, paused: true, idle: true, resumed: true }),
  'settings:group.${g}': names<SettingsGroup>({ voice: true, agent: true, privacy: true, look: true, keys: true, about: true }),
  'settings:voice.vad.${f.key}': names<VadNumber>({
    sensitivityRms: true,
    peakThreshold: true,
    noiseGateThreshold: true,
    silenceChunks: true,
    minSpeechChunks: true,
    preSpeechChunks: true,
    hopSize: true,
    maxRecordingDurationSecs: true,
  }),
  'voice:fix.${p.fix}': names<FixId>({
    'allow-mic': true,
    'sound-settings': true,
    'download-model': true,
    retry: true,
    'voice-settings': true,
    'install-program': true,
  }),
  'voice:program.state.${view.status}': names<VoiceProgramStatus['status']>({ stopped: true, downloading: true, starting: true, running: true, error: true }),
  'voice:program.${p.busy}': names<NonNullable<ProgramView['busy']>>({ install: true, start: true, stop: true, uninstall: true }),
  'voice:held.${reason}': names<QuietReason | 'muted'>({ manual: true, call: true, 'screen-share': true, muted: true }),
  // The native side's refusal reasons; one without a text shows the native notice.
  "voice:refusal.${reason ?? ''}": null,
};
BUILT['settings:voice.vad.${name}'] = BUILT['settings:voice.vad.${f.key}']!;
// The island's own words, sent to it in the chosen language.
BUILT['islandText:${key}'] = ISLAND_WORDS.map((w) => w.key);

// Helpers that put a namespace before the keys they are given, and the
// groups of keys handed to them.
const PREFIXED: Record<string, { ns: string; groups: string[] }> = {
  'dashboard:${key}': { ns: 'dashboard', groups: ['characters'] },
  'voice:${key}': { ns: 'voice', groups: ['problem'] },
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.isDirectory()) return e.name === 'recorded' ? [] : sourceFiles(join(dir, e.name));
    return /\.tsx?$/.test(e.name) && !/\.(test|bench)\.tsx?$/.test(e.name) ? [join(dir, e.name)] : [];
  });
}

const read = (lng: string, ns: string) => JSON.parse(readFileSync(join(LOCALES, lng, `${ns}.json`), 'utf8')) as Tree;
const groupsOf = (tree: Tree) => Object.keys(tree).filter((k) => typeof tree[k] === 'object');

const common = read('en', 'common');
const keyShape = new RegExp(String.raw`^(?:(?:${NAMESPACES.join('|')}):[A-Za-z]\w*|(?:${groupsOf(common).join('|')})\.\w+)(?:\.\w+)*$`);
// The start of a key built from a name: "ns:group.${", "group.${", "ns:${".
const builtShape = new RegExp(String.raw`^(?:(?:${NAMESPACES.join('|')}):(?:\w+\.)*|(?:${groupsOf(common).join('|')})\.(?:\w+\.)*)\$\{`);

// A text said as it stands, or one with a form for each count.
const resolves = (tr: Translate, key: string) => tr(key) !== key || [1, 2].every((count) => tr(key, { count }) !== key);

interface Found {
  keys: Map<string, string>;
  built: Map<string, string>;
}

function scan(): Found {
  const found: Found = { keys: new Map(), built: new Map() };
  const relative = Object.values(PREFIXED).flatMap(({ ns, groups }) => groups.map((g) => ({ ns, start: `${g}.` })));
  for (const file of sourceFiles(SOURCES)) {
    const where = file.slice(SOURCES.length + 1);
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/'([^'\n]*)'|"([^"\n]*)"|`([^`]*)`/g)) {
      const s = m[1] ?? m[2] ?? m[3] ?? '';
      if (s.includes('${')) {
        if (builtShape.test(s)) found.built.set(s, where);
      } else if (keyShape.test(s)) {
        found.keys.set(s, where);
      } else {
        const r = relative.find((x) => s.startsWith(x.start) && /^[\w.]+$/.test(s));
        if (r) found.keys.set(`${r.ns}:${s}`, where);
      }
    }
  }
  return found;
}

describe('every text the pages use', () => {
  const found = scan();

  it('finds the keys in the sources', () => {
    // A check that found nothing would pass on anything.
    expect(found.keys.size).toBeGreaterThan(300);
    for (const key of ['voice:program.start', 'bar.signIn', 'voice:problem.noMic', 'dashboard:characters.dismiss']) expect(found.keys.has(key), key).toBe(true);
  });

  it('knows the names of every key built from a state', () => {
    const unknown = [...found.built].filter(([s]) => !(s in BUILT) && !(s in PREFIXED)).map(([s, where]) => `${where}: ${s}`);
    expect(unknown).toEqual([]);
  });

  it('every window loads every namespace', () => {
    const files = readdirSync(join(LOCALES, 'en')).map((f) => f.replace(/\.json$/, ''));
    expect([...NAMESPACES].sort()).toEqual(files.sort());
  });

  const wanted = [
    ...found.keys.keys(),
    ...Object.entries(BUILT).flatMap(([built, values]) => (values ?? []).map((v) => built.replace(/\$\{[^}]*\}/, v))),
  ];

  it.each(LANGUAGES.map((lng) => [lng]))('in %s, without falling back to English', (lng) => {
    const own = makeTranslator(Object.fromEntries(NAMESPACES.map((ns) => [ns, { own: read(lng, ns), fallback: null }])), lng);
    expect(wanted.filter((key) => !resolves(own, key))).toEqual([]);
  });

  // The page's own loading, with the served files read from the tree.
  describe('as a window loads them', () => {
    beforeAll(() => {
      vi.stubGlobal('fetch', async (address: string) => {
        const path = /^\/vrk-locales\/(\w+)\/(\w+)\.json$/.exec(address);
        return path ? new Response(readFileSync(join(LOCALES, path[1]!, `${path[2]}.json`), 'utf8')) : new Response('', { status: 404 });
      });
    });
    afterAll(async () => {
      vi.unstubAllGlobals();
      await setLanguage('en', false);
    });

    it.each(LANGUAGES.map((lng) => [lng]))('in %s', async (lng) => {
      await startTranslations();
      await setLanguage(lng, false);
      expect(wanted.filter((key) => !resolves(t.value, key))).toEqual([]);
    });
  });
});

// Keys named in the texts are keys a Linux keyboard has, in every language:
// the other platform's modifier names, by language.
const FOREIGN_KEYS: Record<string, RegExp> = {
  en: /\b(Option|Command|Cmd|Return)\b|[⌘⌥⌃]/,
  es: /\b(Opción|Opcion|Comando|Cmd)\b|[⌘⌥⌃]/,
  de: /\b(Option|Wahltaste|Befehlstaste|Befehl|Cmd|Ctrl)\b|[⌘⌥⌃]/,
};

describe('key names', () => {
  const leaves = (tree: Tree, prefix = ''): [string, string][] =>
    Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [[prefix + k, v] as [string, string]] : leaves(v, `${prefix}${k}.`)));

  it.each(LANGUAGES.map((lng) => [lng]))('in %s are those of a Linux keyboard', (lng) => {
    const foreign = FOREIGN_KEYS[lng]!;
    const named = NAMESPACES.flatMap((ns) => leaves(read(lng, ns)).filter(([, text]) => foreign.test(text)).map(([key, text]) => `${ns}:${key}: ${text}`));
    expect(named).toEqual([]);
  });
});

// The switch that keeps the program out of the taskbar is named as this
// desktop has it (the tray's item keeps its fixed label).
describe('the taskbar switch', () => {
  const dock: Record<string, RegExp> = { en: /\bDock\b/, es: /\bDock\b/, de: /\bDock/ };

  it.each(LANGUAGES.map((lng) => [lng]))('names no Dock in %s', (lng) => {
    const settings = read(lng, 'settings') as { look: Tree };
    const bar = read(lng, 'common') as { bar: Tree };
    expect(String(settings.look.dock)).not.toMatch(dock[lng]!);
    expect(String(bar.bar.hideDock)).not.toMatch(dock[lng]!);
  });
});

// A switch the bar's settings and Settings › Looks both show is one setting,
// so a person reads one name for it in both places.
describe('the switches the bar and Settings share', () => {
  const SHARED: [bar: string, settings: string][] = [
    ['notchStyle', 'notchStyle'],
    ['moveable', 'moveable'],
    ['hideDock', 'dock'],
  ];

  it.each(LANGUAGES.map((lng) => [lng]))('have one name in %s', (lng) => {
    const settings = read(lng, 'settings') as { look: Tree };
    const bar = read(lng, 'common') as { bar: Tree };
    expect(SHARED.map(([b]) => bar.bar[b])).toEqual(SHARED.map(([, s]) => settings.look[s]));
  });
});
