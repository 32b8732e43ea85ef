#!/usr/bin/env bash
# End-to-end check of the Mixxx source against a real Mixxx 2.3: a tagged tone
# is loaded into a fresh Mixxx library in a private HOME, Mixxx plays it
# headless (Xvfb, PulseAudio null sink), and `zevrun now-playing --json` must
# name the track with the album, BPM and key that Mixxx's library holds.
#
# Usage: tests/nowplaying/real_mixxx.sh [path/to/zevrun]   (default build/linux-asan/zevrun)
# Needs the Debian packages: mixxx xvfb xdotool pulseaudio libasound2-plugins
#   sox libsox-fmt-base sqlite3 dbus python3. Installs nothing itself.
# Prints "real Mixxx: PASS ...", "real Mixxx: FAIL ..." or "real Mixxx: SKIP ..." (a
# needed program is missing), then "real mixxx tests: N passed, N failed, N skipped";
# exits 1 on FAIL. With ZEVRUN_ALL_INSTALLED set (scripts/test sets it) a SKIP
# is a FAIL. Every process it starts is ended on every way out.

set -u
# Programs run in sessions of their own (setsid), so stop_group ends each
# with its helpers.
source "$(dirname "$0")/../lib/processes.sh"

zevrun=${1:-build/linux-asan/zevrun}
limit=100   # seconds for the whole run; each wait below also checks it
start=$SECONDS

result() { one_check_result "real Mixxx" "real mixxx" "$@"; }  # kind, message

for program in mixxx Xvfb xdotool pulseaudio sox sqlite3 dbus-run-session setsid python3; do
    command -v "$program" >/dev/null 2>&1 || result SKIP "$program is not installed"
done
[ -x "$zevrun" ] || result SKIP "no zevrun at $zevrun (build it first)"
zevrun=$(cd "$(dirname "$zevrun")" && pwd)/$(basename "$zevrun")

work=$(mktemp -d /tmp/zevrun-real-mixxx.XXXXXX)
xvfb_pid=
mixxx_pid=
pulse_pid=

cleanup() {
    stop_group "$mixxx_pid"
    stop_pid "$pulse_pid"
    stop_group "$xvfb_pid"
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
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/music"
chmod 700 "$XDG_RUNTIME_DIR"
unset LocalAppData LOCALAPPDATA DBUS_SESSION_BUS_ADDRESS

# The track: 60 s of tone with the tags Mixxx imports into its library.
title="Zevrun Test Tone"
artist="Zevrun Test Artist"
album="Zevrun Fixture Album"
cat >"$work/tags.txt" <<EOF
TITLE=$title
ARTIST=$artist
ALBUM=$album
GENRE=Test
BPM=124
INITIALKEY=Am
EOF
track="$work/music/tone.ogg"
sox -n -r 44100 -c 2 --comment-file "$work/tags.txt" "$track" synth 60 sine 440 >"$work/sox.log" 2>&1 ||
    fail "sox could not make the tone"

# X server on a display number it picks itself.
setsid Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 15 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# A sound output that plays into nothing; Mixxx reaches it through ALSA's
# PulseAudio plugin.
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=virt" --log-target="file:$work/pulse.log" >/dev/null 2>&1 ||
    fail "PulseAudio did not start"
wait_for 10 test -s "$XDG_RUNTIME_DIR/pulse/pid" || fail "PulseAudio wrote no pid"
pulse_pid=$(cat "$XDG_RUNTIME_DIR/pulse/pid")

# Mixxx with the track in deck 1; loading it adds it to the library.
setsid dbus-run-session -- mixxx "$track" >"$work/mixxx.log" 2>&1 &
mixxx_pid=$!

# The first run asks for a music folder; any answer will do.
if wait_for 30 xdotool search --name '^Choose music library directory$'; then
    for w in $(xdotool search --name '^Choose music library directory$' 2>/dev/null); do
        xdotool windowfocus --sync "$w" key Escape >/dev/null 2>&1
    done
fi

main_window() { xdotool search --onlyvisible --name '^Mixxx$|\| Mixxx$' 2>/dev/null | head -n1; }
has_main_window() { [ -n "$(main_window)" ]; }
wait_for 30 has_main_window || fail "no Mixxx main window"

# Play deck 1 ("d"); early key presses can be lost, so press until the title
# names the track.
want_title="$artist - $title | Mixxx"
playing() {
    local w
    w=$(main_window)
    [ -n "$w" ] || return 1
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$want_title" ] && return 0
    xdotool windowfocus --sync "$w" key d >/dev/null 2>&1
    sleep 0.7
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$want_title" ]
}
wait_for 30 playing || fail "Mixxx's title never became '$want_title'"

# What the library holds for the track (Mixxx may refine the tags' values).
db="$HOME/.mixxx/mixxxdb.sqlite"
row() {
    sqlite3 -separator '|' "file:$db?mode=ro" \
        "SELECT album, CAST(COALESCE(bpm, 0) AS TEXT), key FROM library WHERE title = '$title' AND COALESCE(mixxx_deleted, 0) = 0 ORDER BY id DESC LIMIT 1" 2>/dev/null
}
has_row() { [ -n "$(row)" ]; }
wait_for 15 has_row || fail "the track never reached Mixxx's library"
IFS='|' read -r lib_album lib_bpm lib_key <<<"$(row)"

[ "$(time_left)" -gt 5 ] || fail "out of time before asking zevrun"
# Mixxx is a real program with its own timing (it may retitle its window
# while it settles), so a look that misses it is tried again a few times; a
# last miss reports what every source found.
named() { out=$(timeout 10 "$zevrun" now-playing --json 2>"$work/zevrun.log"); }
if ! named && ! { sleep 1 && named; } && ! { sleep 2 && named; }; then
    explain=$(timeout 10 "$zevrun" now-playing --explain 2>&1 | head -c 1000)
    fail "zevrun now-playing failed: $(head -c 300 "$work/zevrun.log"); --explain: $explain"
fi

# Compare field by field.
check=$(python3 - "$out" "$title" "$artist" "$lib_album" "$lib_bpm" "$lib_key" <<'EOF' 2>&1
import json, sys
out, title, artist, album, bpm, key = sys.argv[1:]
t = json.loads(out)
problems = []
for field, want in (("title", title), ("artist", artist), ("album", album), ("key", key),
                    ("source", "Mixxx"), ("detection", "Mixxx current-track metadata")):
    if t.get(field) != want:
        problems.append(f"{field} {t.get(field)!r} != {want!r}")
if abs(float(t.get("bpm", 0)) - float(bpm)) > 1e-6 or float(bpm) == 0:
    problems.append(f"bpm {t.get('bpm')!r} != {bpm!r}")
if not album or not key:
    problems.append(f"the library has no album or key ({album!r}, {key!r})")
print("; ".join(problems))
EOF
)
[ -z "$check" ] || fail "zevrun's answer differs from Mixxx's library: $check (answer: $out)"
result PASS "zevrun named '$artist - $title' with album '$lib_album', BPM $lib_bpm, key $lib_key ($((SECONDS - start)) s)"
