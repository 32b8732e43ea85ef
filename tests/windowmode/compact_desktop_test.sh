#!/usr/bin/env bash
# Compact window mode under a real X server: Xvfb on a display it picks itself
# and openbox as the window manager. First the zevrun executable itself:
# minimising its window turns it into the 82 x 82 button, kept above, out of
# the taskbar, at the top-right corner of where the window stood, a click on
# the page's button restores it, and closing it while compact saves the full
# window's bounds, which the next start uses. Then the
# app's controller in the same shell with a test page
# (tests/windowmode/compact_harness.cpp), for what needs the page: the event
# reaches it, a drag moves the button, a click restores the window, and the
# next minimise puts the button where it was dragged.
#
# Usage: tests/windowmode/compact_desktop_test.sh [build folder]   (default build/linux-asan)
# Needs the Debian packages: xvfb openbox xdotool x11-utils wmctrl python3.
# Prints one line per check and finally "compact tests: N passed, N failed, N skipped";
# exits 1 when a check failed. Every process it starts is ended on every way out.

set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/processes.sh"
source "$here/../lib/desktop.sh"

build=${1:-build/linux-asan}
zevrun="$build/zevrun"
harness="$build/zevrun_compact_harness"
limit=240   # seconds for the whole run; every wait below also checks it
start=$SECONDS
passed=0
failed=0

work=$(mktemp -d /tmp/zevrun-compact.XXXXXX)
declare -A pids=()

pass() {
    echo "ok   - $1"
    passed=$((passed + 1))
}
fail() {
    echo "FAIL - $1${2:+ ($2)}"
    failed=$((failed + 1))
}
# check NAME COMMAND...: one check from a command's exit status.
check() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}
finish() {
    echo "compact tests: $passed passed, $failed failed, 0 skipped"
    [ "$failed" -eq 0 ] || exit 1
    exit 0
}
# A fault that leaves nothing else worth checking.
give_up() {
    fail "$1" "${2:-}"
    show_logs "$work"/*.out "$work"/*.err "$work"/*.log
    finish
}
trap desktop_cleanup EXIT
trap 'exit 1' INT TERM

for program in Xvfb openbox xdotool xprop xwininfo wmctrl python3 setsid; do
    command -v "$program" >/dev/null 2>&1 || give_up "$program is installed"
done
[ -x "$zevrun" ] || give_up "zevrun is built" "no $zevrun"
[ -x "$harness" ] || give_up "the harness is built" "no $harness"

private_home
# Leaks end a sanitized program with a failure; fontconfig and JavaScriptCore
# keep one-off allocations that are not ours. Full unwinding gives those
# allocations the named frames the suppressions match (see desktop_lsan.supp).
export LSAN_OPTIONS="suppressions=$here/../shell/desktop_lsan.supp:fast_unwind_on_malloc=0"
start_desktop

settings="$XDG_CONFIG_HOME/Zevrun/config.json"
mkdir -p "$(dirname "$settings")"
# save_window X Y W H: settings with these window bounds.
save_window() {
    printf '{"version": 6, "theme": "dark", "window": {"X": %s, "Y": %s, "Width": %s, "Height": %s}}\n' "$@" >"$settings"
}
saved_window() { python3 -c 'import json,sys; w=json.load(open(sys.argv[1]))["window"]; print(w["X"], w["Y"], w["Width"], w["Height"])' "$settings" 2>/dev/null; }
min_size_hint() { xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null | sed -n 's/.*program specified minimum size: //p'; }
# size_locked ID "W by H": the window may be neither smaller nor larger.
size_locked() {
    local hints
    hints=$(xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null)
    grep -q "minimum size: $2\$" <<<"$hints" && grep -q "maximum size: $2\$" <<<"$hints"
}
# size_lock_lifted ID: nothing keeps the window larger than the button.
size_lock_lifted() {
    local hints
    hints=$(xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null)
    ! grep -q "maximum size" <<<"$hints" &&
        awk '/minimum size:/ {found=1; if ($(NF-2) > 82 || $NF > 82) bad=1} END {exit !(found && !bad)}' <<<"$hints"
}
active_window() { xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*window id # //p'; }
# expect_geometry NAME ID "X Y W H" SECONDS: a check that waits for the window
# to stand just so (0: stands so now) and names where it stands when it does not.
expect_geometry() {
    if { [ "$4" -eq 0 ] && geometry_is "$2" "$3"; } || { [ "$4" -gt 0 ] && wait_for "$4" geometry_is "$2" "$3"; }; then
        pass "$1"
    else
        fail "$1" "at $(window_geometry "$2"), not $3"
    fi
}
# Waits until the window is mapped and has stopped moving.
settle() {
    wait_for 10 sh -c "xwininfo -id $1 | grep -q 'Map State: IsViewable'"
    sleep 0.5
}

# --- The zevrun executable ------------------------------------------------------
save_window 210 160 430 560
launch app "$zevrun"
if win=$(wait_for_window Zevrun 30); then
    settle "$win"
    expect_geometry "zevrun opens at its saved bounds" "$win" "210 160 430 560" 10
    check "outside compact mode the window's size is locked ($(min_size_hint "$win"))" size_locked "$win" "430 by 560"

    xdotool windowminimize --sync "$win" >/dev/null 2>&1
    # 100 ms ticks and a 140 ms wait: a few seconds are plenty.
    expect_geometry "minimising turns the window into an 82x82 button at the top-right corner" \
        "$win" "$((210 + 430 - 82)) 160 82 82" 10
    check "the button is not minimised" sh -c "! xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN"
    check "the button is kept above other windows" has_state "$win" ABOVE
    check "the button has no taskbar or pager entry" sh -c "xprop -id $win _NET_WM_STATE | grep _NET_WM_STATE_SKIP_TASKBAR | grep -q _NET_WM_STATE_SKIP_PAGER"
    check "the button has no frame ($(window_property "$win" _NET_FRAME_EXTENTS))" \
        test "$(window_property "$win" _NET_FRAME_EXTENTS)" = "0, 0, 0, 0"
    check "the button did not take the focus" test "$(active_window)" != "$(printf '0x%x' "$win")"
    check "the size lock is lifted while compact" size_lock_lifted "$win"
    sleep 0.3
    expect_geometry "the button stays put" "$win" "558 160 82 82" 0

    # The app's own page: a click on its round button brings the window back.
    xdotool mousemove --sync 599 201 click 1
    expect_geometry "a click on the page's button restores the full window" "$win" "210 160 430 560" 10
    settle "$win"
    xdotool windowminimize --sync "$win" >/dev/null 2>&1
    expect_geometry "minimised again, the button is back at the corner" "$win" "558 160 82 82" 10

    close_window "$win"
    wait_exit app 20; status=$exit_status
    check "closing the button ends zevrun with success (status $status)" test "$status" = 0
    check "closing while compact saved the full window's bounds ($(saved_window))" \
        test "$(saved_window)" = "210 160 430 560"

    launch app2 "$zevrun"
    if win=$(wait_for_window Zevrun 30); then
        expect_geometry "the next start opens the full window there" "$win" "210 160 430 560" 15
    else
        fail "the next start opens the full window there" "no window; $(tail -n3 "$work/app2.err")"
    fi
    kill -TERM "${pids[app2]}"
    wait_exit app2 20
else
    fail "zevrun opens its window titled 'Zevrun'" "$(tail -n5 "$work/app.err")"
fi

# --- The controller with a test page -------------------------------------------------
save_window 300 200 419 538
launch page "$harness"
win=$(wait_for_window Zevrun 30) || give_up "the harness opens its window" "$(tail -n5 "$work/page.err")"
wait_for_line page '^PAGE ready$' 30 || give_up "the test page is ready"
settle "$win"

xdotool windowminimize --sync "$win" >/dev/null 2>&1
expect_geometry "minimised, the harness window becomes the button" "$win" "637 200 82 82" 10
check "the page is told compact mode is on" wait_for_line page '^PAGE compact-mode true$' 10

# Press on the button, move 5 px so that the page starts the drag, then the
# rest: the button follows the pointer from where the drag began.
xdotool mousemove --sync 678 241 mousedown 1
sleep 0.3
xdotool mousemove --sync 683 246
if wait_for_line page '^PAGE drag$' 10; then
    sleep 0.5
    for step in 1 2 3 4 5; do
        xdotool mousemove --sync $((683 + step * 11)) $((246 + step * 7))
        sleep 0.1
    done
    xdotool mouseup 1
    expect_geometry "dragging moves the button with the pointer" "$win" "692 235 82 82" 5
    xdotool mousemove --sync 900 600
    sleep 0.5
    expect_geometry "releasing the mouse button ends the drag" "$win" "692 235 82 82" 0
else
    xdotool mouseup 1
    fail "dragging moves the button with the pointer" "the page never started a drag"
fi

xdotool mousemove --sync 733 276 click 1
check "a click on the button asks to restore the window" wait_for_line page '^PAGE restore$' 10
expect_geometry "the full window comes back where it stood" "$win" "300 200 419 538" 10
check "the page is told compact mode is off" wait_for_line page '^PAGE compact-mode false$' 10
check "the window is back in the taskbar" wait_for 5 sh -c "! xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR"
check "the window is still kept above" has_state "$win" ABOVE
check "the size is locked again" wait_for 5 size_locked "$win" "419 by 538"

settle "$win"
xdotool windowminimize --sync "$win" >/dev/null 2>&1
expect_geometry "the next minimise puts the button where it was dragged" "$win" "692 235 82 82" 10
close_window "$win"
wait_exit page 20; status=$exit_status
check "closing the harness while compact ends it with success (status $status)" \
    sh -c "test '$status' = 0 && tail -n1 '$work/page.out' | grep -qx 'RUN ok'"
check "and saved the full window's bounds ($(saved_window))" test "$(saved_window)" = "300 200 419 538"

finish
