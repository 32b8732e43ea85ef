#!/usr/bin/env bash
# End to end on Linux: a real MPRIS player (mpv on a private session bus)
# plays two tagged tones, a local stand-in answers for Tinker, and zevrun
# follows the set twice:
#   1. `zevrun watch --json`: the track is announced, the stand-in's list
#      follows, the next track shows within about one look interval, and a
#      pause is announced once; Ctrl+C (SIGINT) ends it in order. Then with a
#      poll of ten minutes (ZEVRUN_WATCH_POLL_MS) a change still shows within
#      seconds: it was heard through the player's signal.
#   2. browser mode driven by headless Chromium through window.zevrun only
#      (tests/shell/browser/watch_scenario.mjs): the same events reach the page, and SuggestTracks
#      from the page answers with the stand-in's list.
# Usage: tests/app/e2e/watch_e2e.sh [path/to/zevrun]   (default build/linux-asan/zevrun)
# Needs: mpv mpv-mpris dbus-daemon dbus-send sox python3 node chromium and the
# browser tests' npm packages. Last line: "watch e2e tests: N passed, N failed, N skipped".

set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../lib/processes.sh"

zevrun=${1:-build/linux-asan/zevrun}
limit=300
start=$SECONDS
plugin=/usr/lib/mpv-mpris/mpris.so
browser_dir=$(cd "$here/../../shell/browser" && pwd)
passed=0
failed=0

finish() {
    echo "watch e2e tests: $passed passed, $failed failed, 0 skipped"
    [ "$failed" = 0 ]
    exit $?
}
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
# A missing tool on a machine that has everything installed is a failure.
missing() { fail "$1"; finish; }

for program in mpv dbus-daemon dbus-send sox setsid python3 node; do
    command -v "$program" >/dev/null 2>&1 || missing "$program is not installed"
done
[ -f "$plugin" ] || missing "the mpv-mpris plugin is not installed"
[ -x "$zevrun" ] || missing "no zevrun at $zevrun (build it first)"
[ -d "$browser_dir/node_modules/playwright-core" ] ||
    (cd "$browser_dir" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error >&2) ||
    missing "the browser tests' npm packages could not be installed"
zevrun=$(cd "$(dirname "$zevrun")" && pwd)/$(basename "$zevrun")

work=$(mktemp -d /tmp/zevrun-watch-e2e.XXXXXX)
bus_pid= mpv_pid= standin_pid= zevrun_pid=
cleanup() {
    stop_pid "$zevrun_pid"
    stop_group "$mpv_pid"
    stop_pid "$standin_pid"
    stop_pid "$bus_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Zevrun"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS OPENAI_API_KEY
# Automatic suggestions on, three of them; the key comes from the environment.
echo '{"version": 6, "autoSuggestTracks": true, "recommendationCount": 3}' >"$XDG_CONFIG_HOME/Zevrun/config.json"
export TINKER_API_KEY=tk-e2e-0123456789

first="Zevrun First Tone"
second="Zevrun Second Tone"
artist="Zevrun E2E Artist"
for n in 1 2; do
    title=$first
    [ "$n" = 2 ] && title=$second
    printf 'TITLE=%s\nARTIST=%s\nALBUM=Zevrun E2E Album\n' "$title" "$artist" >"$work/tags$n.txt"
    sox -n -r 44100 -c 2 --comment-file "$work/tags$n.txt" "$work/tone$n.ogg" synth 20 sine $((300 * n)) \
        >"$work/sox.log" 2>&1 || missing "sox could not make the tones"
done

dbus-daemon --session --fork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 --print-pid=1 >"$work/bus.out" 2>"$work/bus.log" || missing "dbus-daemon did not start"
bus_pid=$(sed -n 2p "$work/bus.out")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus.out")

python3 "$here/tinker_standin.py" "$work/requests.log" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
wait_for 30 test -s "$work/standin.out" || missing "the Tinker stand-in did not start"
export ZEVRUN_TINKER_URL="http://127.0.0.1:$(head -n 1 "$work/standin.out")/services/tinker-prod/anthropic/api/v1/messages"

setsid mpv --no-config --script="$plugin" --ao=null --vo=null --no-terminal --loop-file=inf \
    "$work/tone1.ogg" "$work/tone2.ogg" >"$work/mpv.log" 2>&1 &
mpv_pid=$!

player() {  # method
    dbus-send --session --print-reply --reply-timeout=2000 --dest=org.mpris.MediaPlayer2.mpv \
        /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$1" >/dev/null 2>&1
}
status_is() {
    dbus-send --session --print-reply --reply-timeout=2000 --dest=org.mpris.MediaPlayer2.mpv /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null |
        grep -q "\"$1\""
}
wait_for 30 status_is Playing || missing "mpv never reported Playing on the private bus"
export ZEVRUN_E2E_FIRST=$first ZEVRUN_E2E_SECOND=$second

# Counts the events in watch's output: event [song]
count_events() {
    python3 - "$work/watch.out" "$@" <<'PY'
import json, sys
path, event = sys.argv[1], sys.argv[2]
song = sys.argv[3] if len(sys.argv) > 3 else None
n = 0
for line in open(path, encoding="utf-8"):
    e = json.loads(line)
    if e["event"] != event:
        continue
    p = e["payload"]
    got = p.get("song") if event == "zevrun:track-changed" else (p or {}).get("currentTrack", {}).get("song") if isinstance(p, dict) else None
    if song is None or got == song:
        n += 1
print(n)
PY
}
seen() { [ "$(count_events "$@")" -ge 1 ]; }

# 1. zevrun watch --json
"$zevrun" watch --json >"$work/watch.out" 2>"$work/watch.err" &
zevrun_pid=$!
if wait_for 30 seen zevrun:track-changed "$first"; then
    pass "watch: the playing track is announced"
else
    fail "watch: no track-changed for '$first' ($(head -c 400 "$work/watch.out") $(head -c 400 "$work/watch.err"))"
fi
if wait_for 60 seen zevrun:suggestions-ready "$first"; then
    check=$(python3 - "$work/watch.out" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e["event"] == "zevrun:suggestions-ready":
        p = e["payload"]
        songs = [r["song"] for r in p["recommendations"]]
        problems = []
        if songs != ["Standin Song 1", "Standin Song 2", "Standin Song 3"]:
            problems.append(f"songs {songs}")
        if p["source"] != "MPRIS Media Session + Tinker":
            problems.append(f"source {p['source']!r}")
        if p["notice"] != "Detected through MPRIS media session.":
            problems.append(f"notice {p['notice']!r}")
        print("; ".join(problems))
        break
PY
)
    [ -z "$check" ] && pass "watch: the stand-in's suggestions follow" || fail "watch: suggestions differ: $check"
else
    fail "watch: no suggestions-ready ($(tail -c 400 "$work/watch.out") $(tail -c 400 "$work/watch.err"))"
fi
# Polled with grep, which starts fast even on a busy machine.
announced() { grep -qF "\"song\":\"$second\"" "$work/watch.out"; }
before=$(date +%s.%N)
player Next
deadline=$((SECONDS + 30))
until announced || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.1; done
if announced; then
    after=$(date +%s.%N)
    latency=$(python3 -c "print(f'{$after - $before:.2f}')")
    # The figure is printed; the check only proves that the change was seen
    # at one of the next looks, not after a long time-out (10 x 1.5 s).
    echo "watch: the next track was announced $latency s after the player switched (look interval 1.5 s)"
    if python3 -c "import sys; sys.exit(0 if $latency <= 15 else 1)"; then
        pass "watch: the next track shows at the next looks ($latency s)"
    else
        fail "watch: the next track took $latency s"
    fi
else
    fail "watch: no track-changed for '$second' after Next"
fi
player Pause
if wait_for 20 seen zevrun:track-stopped; then
    sleep 6  # four more looks with nothing playing
    n=$(count_events zevrun:track-stopped)
    [ "$n" = 1 ] && pass "watch: a pause is announced once" || fail "watch: track-stopped came $n times"
else
    fail "watch: no track-stopped after Pause"
fi
kill -INT "$zevrun_pid"
code=
for _ in $(seq 1 100); do
    if ! kill -0 "$zevrun_pid" 2>/dev/null; then
        wait "$zevrun_pid"
        code=$?
        break
    fi
    sleep 0.1
done
zevrun_pid=
[ "$code" = 0 ] && pass "watch: Ctrl+C ends it in order" || fail "watch: after SIGINT: ${code:-still running after 10 s}"

# 1b. The change is heard, not polled: with a poll interval of ten minutes
# only the player's signal can explain an announcement within seconds.
player Play
wait_for 10 status_is Playing || fail "mpv did not play again"
: >"$work/watch.out"
ZEVRUN_WATCH_POLL_MS=600000 "$zevrun" watch --json >"$work/watch.out" 2>"$work/watch.err" &
zevrun_pid=$!
if wait_for 30 seen zevrun:track-changed "$second"; then
    player Previous
    before=$(date +%s.%N)
    announced_first() { grep -qF "\"song\":\"$first\"" "$work/watch.out"; }
    deadline=$((SECONDS + 30))
    until announced_first || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.05; done
    if announced_first; then
        latency=$(python3 -c "print(f'{$(date +%s.%N) - $before:.2f}')")
        echo "watch: with a 10-minute poll the change was announced $latency s after the player switched"
        if python3 -c "import sys; sys.exit(0 if $latency <= 15 else 1)"; then
            pass "watch: a player's change is heard through its signal ($latency s)"
        else
            fail "watch: the signalled change took $latency s"
        fi
    else
        fail "watch: with a 10-minute poll no track-changed for '$first' after Previous"
    fi
else
    fail "watch: with a 10-minute poll the playing track was never announced ($(head -c 400 "$work/watch.err"))"
fi
kill -INT "$zevrun_pid"
wait "$zevrun_pid" 2>/dev/null
zevrun_pid=

# 2. Browser mode and Chromium.
player Previous
player Play
wait_for 10 status_is Playing || fail "mpv did not play again"
"$zevrun" --browser >"$work/browser.out" 2>"$work/browser.err" &
zevrun_pid=$!
url=
for _ in $(seq 1 200); do
    url=$(head -n 1 "$work/browser.out" 2>/dev/null | tr -d '\r')
    [ -n "$url" ] && break
    sleep 0.1
done
if [[ "$url" != http://127.0.0.1:*/?token=* ]]; then
    fail "browser mode printed no address ($(head -c 400 "$work/browser.err"))"
else
    node "$browser_dir/watch_scenario.mjs" "$url" | tee "$work/browser.log"
    p=$(sed -nE 's/^browser watch: ([0-9]+) passed, ([0-9]+) failed$/\1/p' "$work/browser.log")
    f=$(sed -nE 's/^browser watch: ([0-9]+) passed, ([0-9]+) failed$/\2/p' "$work/browser.log")
    if [ -z "$p" ]; then
        fail "the Chromium scenario gave no summary"
    else
        passed=$((passed + p))
        failed=$((failed + f))
    fi
fi
finish
