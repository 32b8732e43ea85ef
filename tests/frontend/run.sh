#!/usr/bin/env bash
# The page's checks in a real Chromium (tests/frontend/run.mjs): the main
# view, the dialogs and the styles against frontend/dist with a stand-in
# bridge, and, given the app, the page in browser mode with the real back end.
# Last line: "page tests: N passed, N failed, N skipped".
#   tests/frontend/run.sh [build/linux-asan/zevrun]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if ! "$here/install.sh"; then
  echo "page tests: 0 passed, 1 failed, 0 skipped"
  exit 1
fi
args=()
if [ $# -ge 1 ]; then args=(--app "$1"); fi
node "$here/run.mjs" "${args[@]}"
