#!/usr/bin/env bash
# The Windows loopback capture under Wine against a real sound server: a
# private PulseAudio whose default sink is a null sink playing a tone, which
# Wine presents as the default playback device; then the same with no server
# at all for the COM error path. Usage: wine_capture.sh zevrun_tests.exe
set -uo pipefail
tests_exe=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/processes.sh"
source "$here/pulse.sh"
limit=900
start=$SECONDS
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

work=$(mktemp -d)
server_pid=""
player_pid=""
cleanup() {
    stop_pid "$player_pid"
    stop_pid "$server_pid"
    WINEPREFIX="$work/prefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
skipped=0
# run_suite NAME FILTER ENV...: one Wine run of the suite, its counts added.
run_suite() {
    local name=$1 filter=$2
    shift 2
    echo "--- $name"
    env "$@" WINEDEBUG=-all WINEPREFIX="$work/prefix" "$wine" "$tests_exe" --gtest_filter="$filter" 2>&1 |
        tr -d '\r' | tee "$work/$name.log"
    local p f s
    p=$(grep -Eo '^\[  PASSED  \] [0-9]+' "$work/$name.log" | awk '{print $4}')
    s=$(grep -Eo '^\[  SKIPPED \] [0-9]+' "$work/$name.log" | awk '{print $4}')
    f=$(grep -Eo '^\[  FAILED  \] [0-9]+ tests?,' "$work/$name.log" | awk '{print $4}')
    # A run that printed no result at all failed as a whole.
    if [ -z "$p" ] && [ -z "$f" ]; then f=1; fi
    passed=$((passed + ${p:-0}))
    failed=$((failed + ${f:-0}))
    skipped=$((skipped + ${s:-0}))
}

if ! start_pulse "$work/pulse" || ! sox -n -r 48000 -c 2 "$work/tone.wav" synth 600 sine 440 vol 0.5 ||
    ! play_into_sink "$work/tone.wav"; then
    echo "the private PulseAudio server did not answer or play" >&2
    echo "wine audio tests: 0 passed, 1 failed, 0 skipped"
    exit 1
fi

run_suite tone 'WindowsCapture.*:-WindowsCapture.WithoutASoundServer*' \
    PULSE_SERVER="$PULSE_ADDRESS" ZEVRUN_TEST_AUDIO=tone
stop_pid "$player_pid"
player_pid=""
stop_pid "$server_pid"
server_pid=""
WINEPREFIX="$work/prefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k >/dev/null 2>&1 || true
run_suite none 'WindowsCapture.WithoutASoundServer*' PULSE_SERVER="unix:$work/no-server" ZEVRUN_TEST_AUDIO=none

echo "wine audio tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
