#!/usr/bin/env bash
# The page's checks in a real Chromium (tests/frontend/run.mjs): the main
# view, the dialogs and the styles against frontend/dist with a stand-in
# bridge, and, given the app, the page in browser mode with the real back end.
# Last line: "page tests: N passed, N failed, N skipped".
#   tests/frontend/run.sh [build/linux-asan/zevrun]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# npm ci wipes and refills node_modules, so it runs only when the packages
# are missing or the pinned set changed since the last install.
stamp="$here/node_modules/.zevrun-page.stamp"
want=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "==> installing the pinned npm packages" >&2
  if ! (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error >&2); then
    echo "page tests: 0 passed, 1 failed, 0 skipped"
    exit 1
  fi
  echo "$want" >"$stamp"
fi

args=()
if [ $# -ge 1 ]; then args=(--app "$1"); fi
node "$here/run.mjs" "${args[@]}"
status=$?
# A run that died before its summary still counts as a failure.
exit $status
