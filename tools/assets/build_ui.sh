#!/usr/bin/env bash
# Builds the web interface: npm ci only when node_modules is missing or older
# than package-lock.json, then npm run build.
#   build_ui.sh <ui dir> <stamp file>
set -euo pipefail
ui="$1"
stamp="$2"
cd "$ui"
installed=node_modules/.package-lock.json
if [ ! -f "$installed" ] || [ package-lock.json -nt "$installed" ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
touch "$stamp"
