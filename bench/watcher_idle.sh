#!/usr/bin/env bash
# Idle cost of the watcher: `zevrun watch` runs for 60 s with nothing playing
# (a private, empty session bus; no DJ software), and the process's CPU time
# (user + system, from /proc) is printed as a share of one core. Its signals
# are on: it listens on the bus for MPRIS players, and the history folders of
# Serato DJ and VirtualDJ exist, so they are watched too (the sources that
# signal are listed first). A figure, not a test: it asserts nothing.
# Meaningful with a Release build:
#   cmake --build --preset linux-release --target zevrun
#   bench/watcher_idle.sh [path/to/zevrun] [seconds]   (default build/linux-release/zevrun, 60)
set -euo pipefail
zevrun=${1:-build/linux-release/zevrun}
seconds=${2:-60}
[ -x "$zevrun" ] || { echo "no zevrun at $zevrun (build it first)" >&2; exit 2; }

work=$(mktemp -d /tmp/zevrun-idle.XXXXXX)
bus_pid= pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/private_session.sh"
mkdir -p "$LOCALAPPDATA/Serato/Library" "$LOCALAPPDATA/VirtualDJ/History"
"$zevrun" now-playing --explain | grep -F '[signals changes]' | sed 's/^/signals on: /' || true

"$zevrun" watch >"$work/watch.out" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 3  # past start-up: settings, the first looks
before=$(cpu)
t0=$(date +%s.%N)
sleep "$seconds"
after=$(cpu)
t1=$(date +%s.%N)
kill -INT "$pid"
wait "$pid" || true
pid=
python3 - "$before" "$after" "$t0" "$t1" "$ticks" "$zevrun" <<'PY'
import sys
before, after, t0, t1, ticks = (float(x) for x in sys.argv[1:6])
cpu = (after - before) / ticks
wall = t1 - t0
print(f"watcher idle: {cpu:.2f} s CPU in {wall:.1f} s = {100 * cpu / wall:.2f} % of one core ({sys.argv[6]})")
PY
