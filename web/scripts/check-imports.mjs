#!/usr/bin/env node
// The pages' floors: a module may import from its own floor or a lower one,
// never from a higher one, and no two modules (nor two folders) may reach
// each other in a circle, and a fact has one writer: no module sets the
// `.value` of a signal it imports from another folder, and a signal set
// outside its own module is set in that one module only (others call its
// functions). Tests are left out: they may set up any floor.
//
//   node scripts/check-imports.mjs [SRC]     (default: src/ beside this script)
//
// Exits 1 and prints each upward import, each circle and each outside write.

import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Lowest first. A path is placed by its longest matching prefix.
export const FLOORS = [
  ['bridge/'],
  ['state/', 'styles/'],
  ['ui/'],
  ['agent/', 'voice/'],
  ['bar/', 'dashboard/', 'settings/', 'activity/', 'characters/', 'extensions/', 'memory/', 'connect/', 'stage/'],
  ['app/', 'main.tsx'],
];

const IMPORT = /(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\sfrom\s+)?['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)/g;
const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];
const isTest = (path) => /\.(test|bench)\.tsx?$/.test(path) || /(^|\/)testing\.ts$/.test(path);

export function floorOf(path) {
  let best = null;
  FLOORS.forEach((prefixes, floor) => {
    for (const p of prefixes) if (path.startsWith(p) && (!best || p.length > best.prefix.length)) best = { floor, prefix: p };
  });
  return best;
}

// The folder a path belongs to for the folder circles: its prefix.
const folderOf = (path) => floorOf(path)?.prefix ?? path;

function sources(root) {
  const out = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(ts|tsx)$/.test(e.name) && !e.name.endsWith('.d.ts')) out.push(p);
    }
  };
  walk(root);
  return out.sort();
}

// Every relative import of `text`, as paths under `root` (unresolvable ones
// are the type check's business).
function importsOf(root, file, text) {
  const out = [];
  for (const m of text.matchAll(IMPORT)) {
    const base = resolve(dirname(file), m[1] ?? m[2]);
    const hit = EXTENSIONS.map((x) => base + x).find((p) => existsSync(p) && statSync(p).isFile());
    if (hit && hit.startsWith(root)) out.push(relative(root, hit));
  }
  return out;
}

const NAMED = /import\s+(?!type\b)(?:[\w$]+\s*,\s*)?\{([^}]*)\}\s*from\s*['"](\.[^'"]+)['"]/g;

// Whether `text` assigns the `.value` of the signal called `local`.
function writes(text, local) {
  const v = local.replace(/\$/g, '\\$');
  return new RegExp(`(?<![\\w$.])${v}\\.value\\s*(?:[-+*/|&?]{0,3}=(?!=)|\\+\\+|--)|(?:\\+\\+|--)\\s*${v}\\.value\\b`).test(text);
}

// Names a module imports from its neighbours whose `.value` it assigns.
function outsideWrites(text) {
  const found = [];
  for (const m of text.matchAll(NAMED)) {
    for (const part of m[1].split(',')) {
      const spec = part.trim();
      if (!spec || spec.startsWith('type ')) continue;
      const [name, local = name] = spec.split(/\s+as\s+/).map((x) => x.trim());
      if (writes(text, local)) found.push({ name, from: m[2] });
    }
  }
  return found;
}

// Strongly connected parts of more than one node (or a node reaching itself).
function circles(edges) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const found = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    on.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const part = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        part.push(w);
      } while (w !== v);
      if (part.length > 1 || (edges.get(v) ?? new Set()).has(v)) found.push(part.sort());
    }
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return found;
}

export function check(root) {
  root = resolve(root);
  const problems = [];
  const files = new Map();
  const folders = new Map();
  // Who sets each signal that is set outside its module.
  const writers = new Map();
  for (const file of sources(root)) {
    const from = relative(root, file);
    if (isTest(from)) continue;
    const own = floorOf(from);
    if (!own) {
      problems.push(`${from}: on no floor (add its folder to FLOORS)`);
      continue;
    }
    const text = readFileSync(file, 'utf8');
    const targets = importsOf(root, file, text).filter((to) => !isTest(to));
    for (const w of outsideWrites(text)) {
      const owner = importsOf(root, file, `import '${w.from}';`)[0];
      if (!owner) continue;
      if (folderOf(owner) !== folderOf(from)) problems.push(`${from} sets ${w.name}.value, which ${owner} holds (call a function of its owner)`);
      const key = `${w.name}.value of ${owner}`;
      if (!writers.has(key)) writers.set(key, new Set(writes(readFileSync(join(root, owner), 'utf8'), w.name) ? [owner] : []));
      writers.get(key).add(from);
    }
    files.set(from, new Set(targets.filter((to) => /\.tsx?$/.test(to))));
    for (const to of targets) {
      const theirs = floorOf(to);
      if (theirs && theirs.floor > own.floor) problems.push(`${from} imports ${to}, a higher floor`);
      const [a, b] = [folderOf(from), folderOf(to)];
      if (a !== b) {
        if (!folders.has(a)) folders.set(a, new Set());
        folders.get(a).add(b);
      }
    }
  }
  for (const [key, by] of writers) if (by.size > 1) problems.push(`${key} has more than one writer: ${[...by].sort().join(', ')}`);
  for (const part of circles(files)) problems.push(`modules in a circle: ${part.join(', ')}`);
  for (const part of circles(folders)) problems.push(`folders in a circle: ${part.join(', ')}`);
  return problems;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
  const problems = check(root);
  for (const p of problems) console.error(`check-imports: ${p}`);
  process.exit(problems.length ? 1 : 0);
}
