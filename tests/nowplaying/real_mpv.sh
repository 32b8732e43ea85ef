#!/usr/bin/env bash
# End-to-end check of the media session source on Linux against a real MPRIS
# player: mpv with its MPRIS plugin plays a tagged tone on a private session
# bus, and `zevrun now-playing --json` must name the track with its album and
# the detection "MPRIS media session"; once mpv is paused, zevrun must report
# no track (exit status 1).
#
# Usage: tests/nowplaying/real_mpv.sh [path/to/zevrun]   (default build/linux-asan/zevrun)
# Needs the Debian packages: mpv mpv-mpris dbus-daemon dbus-bin sox
#   libsox-fmt-base python3. Installs nothing itself.
# Prints "real mpv: PASS ...", "real mpv: FAIL ..." or "real mpv: SKIP ..." (a
# needed program is missing), then "real mpv tests: N passed, N failed, N skipped";
# exits 1 on FAIL. With ZEVRUN_ALL_INSTALLED set (scripts/test sets it) a SKIP
# is a FAIL. Every process it starts is ended on every way out.

set -u
source "$(dirname "$0")/../lib/processes.sh"

zevrun=${1:-build/linux-asan/zevrun}
limit=60   # seconds for the whole run; each wait below also checks it
start=$SECONDS
plugin=/usr/lib/mpv-mpris/mpris.so

result() { one_check_result "real mpv" "real mpv" "$@"; }  # kind, message

for program in mpv dbus-daemon dbus-send sox setsid python3; do
    command -v "$program" >/dev/null 2>&1 || result SKIP "$program is not installed"
done
[ -f "$plugin" ] || result SKIP "the mpv-mpris plugin is not installed"
[ -x "$zevrun" ] || result SKIP "no zevrun at $zevrun (build it first)"
zevrun=$(cd "$(dirname "$zevrun")" && pwd)/$(basename "$zevrun")

work=$(mktemp -d /tmp/zevrun-real-mpv.XXXXXX)
bus_pid=
mpv_pid=

cleanup() {
    stop_pid "$mpv_pid"
    stop_pid "$bus_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    show_logs "$work"/*.log
    result FAIL "$1"
}

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS LocalAppData LOCALAPPDATA

# The track: a tagged tone; mpv hands the tags to MPRIS as xesam metadata.
title="Zevrun Media Tone"
artist="Zevrun Media Artist"
album="Zevrun Media Album"
cat >"$work/tags.txt" <<EOF
TITLE=$title
ARTIST=$artist
ALBUM=$album
ALBUMARTIST=Zevrun Album Artist
EOF
track="$work/tone.ogg"
sox -n -r 44100 -c 2 --comment-file "$work/tags.txt" "$track" synth 30 sine 440 >"$work/sox.log" 2>&1 ||
    fail "sox could not make the tone"

# A session bus of our own, in the runtime folder as a login session has it.
dbus-daemon --session --fork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=1 --print-pid=1 >"$work/bus.out" 2>"$work/bus.log" || fail "dbus-daemon did not start"
bus_pid=$(sed -n 2p "$work/bus.out")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus.out")
[ -n "$bus_pid" ] && [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || fail "dbus-daemon printed no address or pid"

setsid mpv --no-config --script="$plugin" --ao=null --vo=null --no-terminal --loop=inf "$track" \
    >"$work/mpv.log" 2>&1 &
mpv_pid=$!

bus_call() {  # destination path method [arguments...]
    dbus-send --session --print-reply --reply-timeout=2000 --dest="$1" "$2" "$3" "${@:4}"
}
has_player() {
    bus_call org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.mpris.MediaPlayer2.mpv |
        grep -q 'boolean true'
}
status_is() {
    bus_call org.mpris.MediaPlayer2.mpv /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
        string:org.mpris.MediaPlayer2.Player string:PlaybackStatus | grep -q "\"$1\""
}
wait_for 20 has_player || fail "mpv never appeared on the bus as org.mpris.MediaPlayer2.mpv"
wait_for 10 status_is Playing || fail "mpv never reported Playing"

# zevrun finds the bus through DBUS_SESSION_BUS_ADDRESS here; the runtime
# folder's socket serves when that is unset.
for how in address runtime-folder; do
    if [ "$how" = runtime-folder ]; then
        out=$(env -u DBUS_SESSION_BUS_ADDRESS timeout 10 "$zevrun" now-playing --json 2>"$work/zevrun.log")
    else
        out=$(timeout 10 "$zevrun" now-playing --json 2>"$work/zevrun.log")
    fi || fail "zevrun now-playing ($how) failed: $(head -c 300 "$work/zevrun.log")"
    check=$(python3 - "$out" "$title" "$artist" "$album" <<'EOF' 2>&1
import json, sys
out, title, artist, album = sys.argv[1:]
t = json.loads(out)
problems = []
for field, want in (("title", title), ("artist", artist), ("album", album), ("source", "mpv"),
                    ("detection", "MPRIS media session")):
    if t.get(field) != want:
        problems.append(f"{field} {t.get(field)!r} != {want!r}")
print("; ".join(problems))
EOF
)
    [ -z "$check" ] || fail "zevrun's answer ($how) differs from mpv's tags: $check (answer: $out)"
done

explain=$(timeout 10 "$zevrun" now-playing --explain 2>&1 | head -n 1)
# The player on the bus is heard, not only polled.
[ "$explain" = "1. MPRIS media session: $artist - $title (MPRIS media session) [signals changes]" ] ||
    fail "now-playing --explain begins with '$explain'"

# Paused: no track at all.
bus_call org.mpris.MediaPlayer2.mpv /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.Pause >/dev/null 2>&1 ||
    fail "mpv did not take Pause"
wait_for 10 status_is Paused || fail "mpv never reported Paused"
timeout 10 "$zevrun" now-playing --json >"$work/paused.out" 2>"$work/paused.log"
code=$?
[ "$code" = 1 ] || fail "zevrun now-playing with mpv paused exited $code (output: $(head -c 300 "$work/paused.out"))"
grep -q '^no playing track detected: ' "$work/paused.log" ||
    fail "zevrun said '$(head -c 300 "$work/paused.log")' with mpv paused"

result PASS "zevrun named '$artist - $title' from mpv's MPRIS session, and nothing once paused ($((SECONDS - start)) s)"
