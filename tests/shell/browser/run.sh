#!/usr/bin/env bash
# Browser tests: starts a program that serves the page in browser mode, reads
# the page's address from the first line it prints, drives the page with a
# real Chromium (tests/shell/browser/scenarios.mjs), then ends the program
# with SIGTERM and checks that it stops in order. Last line:
# "browser tests: N passed, M failed, K skipped" (the scenarios that need the
# other program skip on purpose). ZEVRUN_SLOWNESS, a whole number, multiplies
# every time limit here and in the scenarios.
#   tests/shell/browser/run.sh <program> [arguments...]
# e.g. run.sh build/linux-asan/tests/shell/zevrun_browser_harness
#      run.sh build/linux-asan/zevrun --browser --port 8765
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <program> [arguments...]" >&2; exit 2; }

slowness=${ZEVRUN_SLOWNESS:-1}
[[ "$slowness" =~ ^[1-9][0-9]{0,2}$ ]] || slowness=1

result() {  # passed, failed, skipped
  echo "browser tests: $1 passed, $2 failed, ${3:-0} skipped"
  exit $(($2 > 0 ? 1 : 0))
}

# npm ci wipes and refills node_modules, so it runs only when the packages
# are missing or the pinned set changed since the last install.
stamp="$here/node_modules/.zevrun-browser.stamp"
want=$(cat "$here/package.json" "$here/package-lock.json" | sha256sum | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "==> installing the pinned npm packages" >&2
  if ! (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error >&2); then
    result 0 1 0
  fi
  echo "$want" >"$stamp"
fi

work=$(mktemp -d)
# The program under test keeps its settings (and sealed keys) in this run's
# folder, never in the user's.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" AppData="$work/config"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$@" >"$work/stdout" 2>"$work/stderr" &
pid=$!

url=""
for _ in $(seq 1 $((200 * slowness))); do
  url=$(head -n 1 "$work/stdout" 2>/dev/null | tr -d '\r')
  [ -n "$url" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ "$url" != http://127.0.0.1:*/?token=* ]]; then
  echo "the program printed no page address; its output:" >&2
  cat "$work/stdout" "$work/stderr" >&2
  result 0 1 0
fi

ZEVRUN_SLOWNESS=$slowness node "$here/scenarios.mjs" "$url" | tee "$work/scenarios.log"
line=$(grep -E '^scenarios: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$work/scenarios.log" | tail -n 1)
read -r passed failed skipped < <(echo "$line" | sed -nE 's/^scenarios: ([0-9]+) passed, ([0-9]+) failed, ([0-9]+) skipped$/\1 \2 \3/p')
if [ -z "$line" ]; then passed=0 failed=1 skipped=0; fi

# SIGTERM ends the program in order (exit status 0) within a few seconds,
# even with the page's event stream open until a moment ago.
kill -TERM "$pid" 2>/dev/null
status=""
for _ in $(seq 1 $((100 * slowness))); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.1
done
if [ "$status" = 0 ]; then
  echo "PASS the program ends in order on SIGTERM"
  passed=$((passed + 1))
else
  echo "FAIL the program ends in order on SIGTERM (status: ${status:-still running after $((10 * slowness)) s})"
  cat "$work/stderr" >&2
  failed=$((failed + 1))
fi
pid=""
result "$passed" "$failed" "$skipped"
