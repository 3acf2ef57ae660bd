#!/usr/bin/env bash
# Builds the web pages from ui/ into www/ (index.html and the scripts and
# styles, named by their content's hash, with gzip copies). The npm packages
# come from the registry at the versions pinned in ui/package-lock.json.
# Quick when nothing changed; several runs at once (parallel tests) share
# one build.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v npm >/dev/null || scripts/bootstrap.sh

exec 9>ui/.build.lock
flock 9

if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  echo "build-pages: npm ci"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  touch ui/node_modules/.package-lock.json
fi

newest_source=$(find ui/src ui/index.html ui/favicon.svg ui/build.mjs ui/package-lock.json -newer www/index.html 2>/dev/null | head -1 || true)
if [[ ! -f www/index.html || -n "$newest_source" ]]; then
  echo "build-pages: bundling ui/ into www/"
  node ui/build.mjs www
fi
