#!/usr/bin/env bash
# Installs the pinned npm packages of the page checks when they are missing
# or the pinned set changed (npm ci wipes node_modules, so not every time).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stamp="$here/node_modules/.zevrun-page.stamp"
want=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "==> installing the pinned npm packages" >&2
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error >&2) || exit 1
  echo "$want" >"$stamp"
fi
