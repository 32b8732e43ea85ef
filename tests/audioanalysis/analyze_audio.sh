#!/usr/bin/env bash
# End-to-end checks of `zevrun analyze-audio` on Linux with a real Essentia
# (the test extractor built on Essentia's WebAssembly build, installed from
# npm) and a private PulseAudio server whose default sink is a null sink:
# a sox-made 120 BPM click track over an A-minor triad must measure about
# 120 BPM and key 8A; silence, a missing extractor and leftovers are checked
# too. Usage: analyze_audio.sh path/to/zevrun
set -uo pipefail
zevrun=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/processes.sh"
source "$here/pulse.sh"
limit=600
start=$SECONDS
passed=0
failed=0
skipped=0

work=$(mktemp -d)
server_pid=""
player_pid=""
cleanup() {
    stop_pid "$player_pid"
    stop_pid "$server_pid"
    rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
summary() {
    echo "audio tests: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
    exit
}
# Every check that depends on a failed set-up counts as failed.
setup_failed() {
    echo "audio set-up failed: $1" >&2
    show_logs "$work/npm.log"
    failed=$((failed + 4))
    summary
}

# The test extractor and its Essentia, exactly as locked.
if ! (cd "$here/extractor" && npm ci --no-audit --no-fund) >"$work/npm.log" 2>&1; then
    setup_failed "npm ci of the test extractor"
fi

# A private sound server; its sink is the default, so its monitor is what
# the capture records.
mkdir -p "$work/tmp"
start_pulse "$work/pulse" || setup_failed "the private PulseAudio server did not answer"
export PULSE_SERVER="$PULSE_ADDRESS"

# 120 BPM: a 30 ms click every 0.5 s, over A, C and E together.
sox -n -r 44100 -c 3 -b 16 "$work/triad3.wav" synth 40 sine 220 sine 261.63 sine 329.63 vol 0.3 &&
    sox "$work/triad3.wav" "$work/triad.wav" remix 1-3 1-3 &&
    sox -n -r 44100 -c 2 -b 16 "$work/click.wav" synth 0.03 sine 1500 vol 0.9 pad 0 0.47 repeat 79 &&
    sox -m "$work/click.wav" "$work/triad.wav" "$work/track.wav" || setup_failed "sox could not make the click track"

export TMPDIR="$work/tmp"
extractor_path="$here/extractor:$PATH"

# 1. The click track measures as about 120 BPM in A minor, 8A. Ten seconds:
# the tempo of shorter recordings wanders by a few beats per minute.
play_into_sink "$work/track.wav" || setup_failed "paplay did not start playing"
if PATH="$extractor_path" "$zevrun" analyze-audio --seconds 10 --json >"$work/out.json" 2>"$work/err.txt"; then
    verdict=$(node -e '
        const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        const ok = Math.abs(r.bpm - 120) <= 2 && r.key === "A" && r.scale === "minor" && r.camelot === "8A" &&
            typeof r.loudness === "number" && r.loudness > 0;
        console.log(ok ? "ok" : "measured " + JSON.stringify(r));' "$work/out.json")
    if [ "$verdict" = ok ]; then pass "click track measures 120 BPM, A minor, 8A"; else fail "click track" "$verdict"; fi
else
    fail "click track" "$(cat "$work/err.txt")"
fi
# The same run in words.
if PATH="$extractor_path" "$zevrun" analyze-audio --seconds 10 >"$work/out.txt" 2>"$work/err.txt" &&
    grep -Eq '^BPM: +1(19|20|21)\.[0-9]$' "$work/out.txt" && grep -q '^Key: *A minor (8A)$' "$work/out.txt"; then
    pass "text output"
else
    fail "text output" "$(cat "$work/out.txt" "$work/err.txt")"
fi
stop_pid "$player_pid"
player_pid=""

# 2. Nothing playing: the monitor delivers only zeros.
if PATH="$extractor_path" "$zevrun" analyze-audio --seconds 2 >"$work/out.txt" 2>"$work/err.txt"; then
    fail "silence" "succeeded: $(cat "$work/out.txt")"
elif [ "$(cat "$work/err.txt")" = "capture system audio: no system audio samples were captured" ]; then
    pass "silence fails with no samples"
else
    fail "silence" "$(cat "$work/err.txt")"
fi

# 3. No extractor anywhere.
if (unset ESSENTIA_EXTRACTOR; "$zevrun" analyze-audio --seconds 2) >"$work/out.txt" 2>"$work/err.txt"; then
    fail "no extractor" "succeeded"
elif [ "$(cat "$work/err.txt")" = "Essentia extractor is not installed" ]; then
    pass "no extractor"
else
    fail "no extractor" "$(cat "$work/err.txt")"
fi

# 4. Nothing left behind: no working folder, no extractor process.
left=$(ls -A "$work/tmp")
if [ -z "$left" ] && ! pgrep -f "$here/extractor/extractor.js" >/dev/null; then
    pass "no working folder or extractor left"
else
    fail "leftovers" "$left $(pgrep -af "$here/extractor/extractor.js")"
fi

summary
