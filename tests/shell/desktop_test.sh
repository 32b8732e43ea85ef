#!/usr/bin/env bash
# The Linux desktop shell under a real X server: Xvfb on a display it picks
# itself, openbox as the window manager, and the shell harness
# (tests/shell/shell_harness.cpp) showing a test page whose own checks report
# back through the bridge. Runs without a session bus, as a DJ's machine may.
#
# Usage: tests/shell/desktop_test.sh [build folder]   (default build/linux-asan)
# Needs the Debian packages: xvfb openbox xdotool x11-utils wmctrl python3.
# Prints one line per check and finally "desktop tests: N passed, M failed, 0 skipped";
# exits 1 when a check failed. Every process it starts is ended on every way out.
# ZEVRUN_SLOWNESS multiplies every wait (see tests/lib/processes.sh).
#
# The helpers (start_desktop, launch, wait_for_window, window_geometry,
# window_property, close_window, wait_for_line, wait_exit) are meant for
# further checks against the real zevrun executable as well.

set -u
# Each program runs in a session of its own (setsid), so stop_group ends its
# whole group, the web view's helper processes too.
source "$(dirname "$0")/../lib/processes.sh"

build=${1:-build/linux-asan}
harness="$build/zevrun_shell_harness"
limit=240   # seconds for the whole run; every wait below also checks it
start=$SECONDS
passed=0
failed=0

work=$(mktemp -d /tmp/zevrun-desktop.XXXXXX)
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
    echo "desktop tests: $passed passed, $failed failed, 0 skipped"
    [ "$failed" -eq 0 ] || exit 1
    exit 0
}
# A fault that leaves nothing else worth checking.
give_up() {
    fail "$1" "${2:-}"
    show_logs "$work"/*.out "$work"/*.err "$work"/*.log
    finish
}

cleanup() {
    local name
    for name in "${!pids[@]}"; do
        [ "$name" = xvfb ] || stop_group "${pids[$name]}"
    done
    stop_group "${pids[xvfb]:-}"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The desktop helpers: launch, wait_exit, wait_for_window, window_geometry,
# window_property, close_window, start_desktop...
source "$(dirname "$0")/../lib/desktop.sh"

for program in Xvfb openbox xdotool xprop xwininfo wmctrl python3 setsid; do
    command -v "$program" >/dev/null 2>&1 || give_up "$program is installed"
done
[ -x "$harness" ] || give_up "the harness is built" "no $harness"

# A private home; no session bus (the single-instance lock must not need one).
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
# Leaks end a sanitized harness with a failure; fontconfig and JavaScriptCore
# keep one-off allocations that are not ours. Full unwinding gives those
# allocations the named frames the suppressions match (see desktop_lsan.supp).
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/desktop_lsan.supp:fast_unwind_on_malloc=0"

# The default browser: a script that notes the links it is given.
cat >"$work/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened.txt"
EOF
chmod +x "$work/browser.sh"
cat >"$XDG_DATA_HOME/applications/zevrun-test-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOF
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=zevrun-test-browser.desktop
x-scheme-handler/https=zevrun-test-browser.desktop
EOF

# A server of another origin, which the page tries to navigate to; it notes
# every request it gets.
launch elsewhere python3 -u -c '
import http.server, sys
class Note(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET", self.path, flush=True)
        self.send_response(200); self.end_headers(); self.wfile.write(b"elsewhere")
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Note)
print("PORT", server.server_port, flush=True)
server.serve_forever()'
wait_for_line elsewhere '^PORT [0-9]+' 10 || give_up "the other-origin server started"
elsewhere="http://127.0.0.1:$(sed -n 's/^PORT //p' "$work/elsewhere.out")/"

start_desktop

# --- The window and the page's checks ------------------------------------------
id="zevrun-desktop-test-$$-$RANDOM"
title="Zevrun Desktop Test $$"
launch first "$harness" --title "$title" --width 401 --height 603 --id "$id" --elsewhere "$elsewhere"

win=$(wait_for_window "$title" 30) || give_up "the window titled '$title' appears"
pass "the window titled '$title' appears"

read -r _ _ w h <<<"$(window_geometry "$win")"
check "the window has the size it was given (got ${w}x$h)" test "${w}x$h" = "401x603"
extents=$(window_property "$win" _NET_FRAME_EXTENTS)
check "the window has no frame (extents '$extents')" test "$extents" = "0, 0, 0, 0"
check "the window is kept above others" sh -c "xprop -id $win _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"

wait_for_line first '^PAGE done$' 60 || fail "the page ran all its checks"
for report in bridge-before-page-scripts call-resolves call-rejects-with-text unknown-operation-rejects \
    overlapping-calls-settle event-from-background-thread slow-call-blocks-nothing \
    open-url-refuses-other-schemes open-url-reaches-the-browser position-round-trip navigation-refused; do
    line=$(grep -E "^REPORT $report " "$work/first.out" | head -n1)
    case "$line" in
        "REPORT $report pass"*) pass "page: $report" ;;
        "") fail "page: $report" "no report" ;;
        *) fail "page: $report" "${line#REPORT $report fail }" ;;
    esac
done

startup=$(grep -n '^HOOK Startup$' "$work/first.out" | head -n1 | cut -d: -f1)
domready=$(grep -n '^HOOK DomReady$' "$work/first.out" | head -n1 | cut -d: -f1)
check "the start-up hook runs before the page-ready hook" test "${startup:-99999}" -lt "${domready:-0}"

read -r x y _ _ <<<"$(window_geometry "$win")"
check "the position the page set shows on the screen (at $x,$y)" test "$x,$y" = "123,145"
check "an http link reached the default browser" \
    grep -qxF "https://example.com/zevrun-harness?q=1" "$work/opened.txt"
check "no link other than that one left the program" test "$(wc -l <"$work/opened.txt" 2>/dev/null)" = 1
check "the page never reached another origin" sh -c "! grep -q '^GET' '$work/elsewhere.out'"

# --- Drag regions ------------------------------------------------------------------
# drag X Y DX DY: presses at window-relative X,Y and moves by DX,DY.
drag() {
    read -r wx wy _ _ <<<"$(window_geometry "$win")"
    xdotool mousemove --sync $((wx + $1)) $((wy + $2)) mousedown 1
    pause 0.3
    local i
    for i in 1 2 3 4 5; do
        xdotool mousemove_relative --sync $(($3 / 5)) $(($4 / 5))
        pause 0.1
    done
    xdotool mouseup 1
    pause 0.5
}
read -r x0 y0 _ _ <<<"$(window_geometry "$win")"
drag 20 20 60 40
read -r x1 y1 _ _ <<<"$(window_geometry "$win")"
check "dragging the page's drag region moves the window (from $x0,$y0 to $x1,$y1)" \
    test "$((x1 - x0)),$((y1 - y0))" = "60,40"
# The header's button is exempt (data-no-drag): 180 to 270 px in, 9 to 45 px
# down at the page's zoom of 0.9.
drag 225 27 60 40
read -r x2 y2 _ _ <<<"$(window_geometry "$win")"
check "pressing an exempt button inside it does not (from $x1,$y1 to $x2,$y2)" test "$x2,$y2" = "$x1,$y1"

# --- A second launch ------------------------------------------------------------------
second_start=$SECONDS
launch second "$harness" --title "$title" --width 401 --height 603 --id "$id"
wait_exit second 10; status=$exit_status
check "a second launch ends within $(scaled 10) s with success (status $status, $((SECONDS - second_start)) s)" test "$status" = 0
check "the second launch ran no hooks and opened no window" sh -c "! grep -q '^HOOK' '$work/second.out'"
check "the first launch got the second-instance call" wait_for_line first '^HOOK SecondInstance$' 10
pause 0.5
check "there is still exactly one window" test "$(windows_titled "$title" | wc -l)" = 1

# --- Closing ------------------------------------------------------------------------------
read -r cx cy _ _ <<<"$(window_geometry "$win")"
close_window "$win"
wait_exit first 20; status=$exit_status
check "closing the window ends the program with success (status $status)" test "$status" = 0
check "the shut-down hook ran with the window still answering" \
    grep -qxF "HOOK Shutdown position=$cx,$cy size=401x603" "$work/first.out"
check "Run returned after the shut-down hook" sh -c "tail -n1 '$work/first.out' | grep -qx 'RUN ok'"

# --- Termination signals ------------------------------------------------------------------
for signal in TERM INT; do
    launch "sig$signal" "$harness" --title "$title $signal" --id "$id-$signal" --page idle
    if wait_for_line "sig$signal" '^REPORT bridge-before-page-scripts pass' 30; then
        kill "-$signal" "${pids[sig$signal]}"
        wait_exit "sig$signal" 20; status=$exit_status
        check "SIG$signal ends the program as closing does (status $status)" \
            sh -c "test '$status' = 0 && grep -q '^HOOK Shutdown ' '$work/sig$signal.out' && tail -n1 '$work/sig$signal.out' | grep -qx 'RUN ok'"
    else
        fail "SIG$signal ends the program as closing does" "the page never loaded"
    fi
done

# --- The page's own window operations ---------------------------------------------------
launch quit "$harness" --title "$title quit" --id "$id-quit" --page quit
if qwin=$(wait_for_window "$title quit" 30) && wait_for_line quit '^REPORT minimise pass' 30; then
    check "the page's minimise hides the window" \
        wait_for 2 sh -c "xprop -id $qwin _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN"
else
    fail "the page's minimise hides the window" "the page never minimised it"
fi
wait_exit quit 20; status=$exit_status
check "the page's quit runs the shut-down hook and ends the program (status $status)" \
    sh -c "test '$status' = 0 && grep -q '^HOOK Shutdown ' '$work/quit.out' && tail -n1 '$work/quit.out' | grep -qx 'RUN ok'"

# --- The built-in page ------------------------------------------------------------------------
launch builtin "$harness" --title "$title builtin" --id "$id-builtin" --page builtin
check "the built-in page loads and its script calls the back end" \
    wait_for 30 grep -qx 'CALLED GetAppInfo' "$work/builtin.out"
kill -TERM "${pids[builtin]}"
wait_exit builtin 20

# --- The app itself ----------------------------------------------------------------------------
# zevrun with its own settings file: the window comes up at the saved size,
# goes to the saved position once its page is ready, closing it remembers
# where it stood, the next start puts it back there, and a second launch only
# brings the running window to the front.
zevrun="$build/zevrun"
settings="$XDG_CONFIG_HOME/Zevrun/config.json"
saved_window() { python3 -c 'import json,sys; w=json.load(open(sys.argv[1]))["window"]; print(w["X"], w["Y"], w["Width"], w["Height"])' "$settings" 2>/dev/null; }
at_x() { xwininfo -id "$1" 2>/dev/null | grep -q "Absolute upper-left X:  $2\$"; }
if [ -x "$zevrun" ]; then
    mkdir -p "$(dirname "$settings")"
    printf '%s\n' '{"version": 6, "theme": "dark", "window": {"X": 300, "Y": 200, "Width": 430, "Height": 560}}' >"$settings"
    launch app "$zevrun"
    if awin=$(wait_for_window Zevrun 30); then
        pass "zevrun opens its window titled 'Zevrun'"
        wait_for 10 sh -c "xwininfo -id $awin | grep -q 'Map State: IsViewable'"
        read -r _ _ w h <<<"$(window_geometry "$awin")"
        check "zevrun's window has the saved size (got ${w}x$h)" test "${w}x$h" = "430x560"
        check "zevrun's window has no frame" test "$(window_property "$awin" _NET_FRAME_EXTENTS)" = "0, 0, 0, 0"
        check "zevrun's window is kept above others" has_state "$awin" ABOVE
        # The window opens centred and goes to the saved position when the
        # page is ready, which also brings it to the front and starts the
        # compact mode: everything below happens after that.
        wait_for 30 at_x "$awin" 300
        read -r ox oy _ _ <<<"$(window_geometry "$awin")"
        check "zevrun's window goes to the saved 300,200 once its page is ready (got $ox,$oy)" test "$ox,$oy" = "300,200"
        # Moved away from there, so that putting it back at the next start
        # cannot happen by chance.
        xdotool windowmove --sync "$awin" 210 160 >/dev/null 2>&1
        wait_for 5 at_x "$awin" 210
        read -r ax ay _ _ <<<"$(window_geometry "$awin")"
        check "zevrun's window moves to 210,160 (from $ox,$oy, now $ax,$ay)" test "$ax,$ay" = "210,160"

        # A second launch brings the running window to the front, which keeps
        # it above others again. Its keep-above is taken away first, so that
        # only the second launch can put it back.
        wmctrl -i -r "$awin" -b remove,above
        if wait_for 5 sh -c "! xprop -id $awin _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"; then
            pass "zevrun's window is no longer kept above before the second launch"
            launch app2 "$zevrun"
            wait_exit app2 15; status=$exit_status
            check "a second zevrun ends promptly with success (status $status)" test "$status" = 0
            check "the second launch brings the running window to the front, kept above" wait_for 10 has_state "$awin" ABOVE
        else
            fail "zevrun's window is no longer kept above before the second launch" "$(xprop -id "$awin" _NET_WM_STATE)"
            fail "the second launch brings the running window to the front, kept above" "the precondition failed"
        fi

        # Minimised, the window becomes its 82x82 compact button within a
        # moment (it goes through the hidden state first). A second launch
        # then leaves the button as it is: it is not minimised, and only its
        # own click restores the window.
        xdotool windowminimize --sync "$awin" >/dev/null 2>&1
        if wait_for 5 sh -c "xwininfo -id $awin | grep -q 'Width: 82\$'"; then
            pass "the minimised window becomes its compact button"
            launch app3 "$zevrun"
            wait_exit app3 15; status=$exit_status
            check "a second zevrun beside the compact button ends promptly with success (status $status)" test "$status" = 0
            check "the compact button is still shown after it, kept above" \
                sh -c "! xprop -id $awin _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && xwininfo -id $awin | grep -q 'Map State: IsViewable' && xprop -id $awin _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE"
        else
            fail "the minimised window becomes its compact button" "$(window_geometry "$awin"); $(xprop -id "$awin" _NET_WM_STATE)"
        fi
        check "there is still exactly one Zevrun window" test "$(windows_titled Zevrun | wc -l)" = 1

        close_window "$awin"
        wait_exit app 20; status=$exit_status
        check "closing zevrun's window ends it with success (status $status)" test "$status" = 0
        check "closing saved the window's bounds ($(saved_window))" test "$(saved_window)" = "210 160 430 560"
        check "closing kept the other settings" grep -q '"theme": "dark"' "$settings"

        launch app4 "$zevrun"
        if awin=$(wait_for_window Zevrun 30) && wait_for 15 at_x "$awin" 210; then
            read -r x y _ _ <<<"$(window_geometry "$awin")"
            check "the next start puts the window back at 210,160 (got $x,$y)" test "$x,$y" = "210,160"
        else
            fail "the next start puts the window back at 210,160" "$(window_geometry "${awin:-0}")"
        fi
        kill -TERM "${pids[app4]}"
        wait_exit app4 20; status=$exit_status
        check "SIGTERM ends zevrun as closing does (status $status)" test "$status" = 0
    else
        fail "zevrun opens its window titled 'Zevrun'" "$(tail -n5 "$work/app.err")"
    fi
else
    fail "zevrun is built" "no $zevrun"
fi

# --- No display ---------------------------------------------------------------------------
launch nodisplay env DISPLAY=:7999 "$harness" --title "$title none" --id "$id-none"
wait_exit nodisplay 20; status=$exit_status
check "without a display Run fails with 'cannot open display: :7999' (status $status)" \
    sh -c "test '$status' = 1 && grep -qx 'RUN error cannot open display: :7999' '$work/nodisplay.out'"

finish
