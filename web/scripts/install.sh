#!/usr/bin/env bash
# `npm ci` into web/node_modules, only when package-lock.json differs from the
# one last installed, preferring the local npm cache so a machine that has
# installed once builds without the registry. Several build trees of one
# checkout may run this at once: the lock keeps them in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
stamp=node_modules/.talvex-lock.sha256
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
exec 9>.install.lock
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi
npm ci --prefer-offline --no-audit --no-fund --loglevel=error
echo "$want" >"$stamp"
