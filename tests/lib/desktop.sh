# Shared by the end-to-end checks that drive a real window under Xvfb and
# openbox. Sourced, not run, after tests/lib/processes.sh. The script sets
# `work` (its scratch folder), `limit` and `start`, declares `pids` as an
# associative array and defines give_up NAME [WHY]; every program started
# here is in pids and is ended by desktop_cleanup.

# launch NAME COMMAND...: starts a program in its own session; its output goes
# to $work/NAME.out and $work/NAME.err and its pid to pids[NAME].
launch() {
    local name=$1
    shift
    setsid "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
    pids[$name]=$!
}

# wait_exit NAME SECONDS: waits for a launched program and sets exit_status
# to its exit status ("running" when it did not end in time).
wait_exit() {
    local pid=${pids[$1]} until=$((SECONDS + $2 * slowness))
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$SECONDS" -ge "$until" ] || [ "$(time_left)" -le 0 ]; then
            exit_status=running
            return
        fi
        sleep 0.1
    done
    wait "$pid"
    exit_status=$?
    unset "pids[$1]"
}

# wait_for_line NAME REGEX SECONDS: until the program's output has such a line.
wait_for_line() { wait_for "$3" grep -qE "$2" "$work/$1.out"; }

# The ids of the mapped top-level windows titled exactly TITLE.
windows_titled() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null; }
# wait_for_window TITLE SECONDS: prints the first such window's id.
wait_for_window() {
    wait_for "$2" sh -c "xdotool search --onlyvisible --name '^$1\$' | grep -q ." || return 1
    windows_titled "$1" | head -n1
}
# window_geometry ID: "X Y WIDTH HEIGHT" of the window's client area on the screen.
window_geometry() {
    # xwininfo without a usable id would wait for a click on a window.
    case "$1" in "" | 0) echo; return ;; esac
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X:/ {x=$NF} /Absolute upper-left Y:/ {y=$NF}
        /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF}
        END {print x, y, w, h}'
}
# geometry_is ID "X Y WIDTH HEIGHT": the window stands just so.
geometry_is() { test "$(window_geometry "$1")" = "$2"; }
# window_property ID NAME: the property's value as xprop prints it after "= ".
window_property() { xprop -id "$1" "$2" 2>/dev/null | sed -n 's/^[^=]*= //p'; }
# has_state ID STATE: the window's _NET_WM_STATE includes _NET_WM_STATE_<STATE>.
has_state() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q "_NET_WM_STATE_$2"; }
# close_window ID: asks the window manager to close the window, as its close
# button would (WM_DELETE_WINDOW to the program).
close_window() { wmctrl -i -c "$1"; }

# start_desktop: Xvfb and openbox; sets DISPLAY.
start_desktop() {
    setsid Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
    pids[xvfb]=$!
    wait_for 15 test -s "$work/display" || give_up "Xvfb started"
    # The number is written once Xvfb listens; wait for the whole line and
    # for the server to answer before a client depends on it.
    wait_for 15 grep -qx '[0-9][0-9]*' "$work/display" || give_up "Xvfb gave its display number"
    export DISPLAY=":$(head -n1 "$work/display")"
    wait_for 15 sh -c 'xprop -root >/dev/null 2>&1' || give_up "Xvfb answers on $DISPLAY"
    launch openbox openbox --sm-disable
    wait_for 15 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || give_up "openbox started"
}

# private_home: a home and XDG folders of the script's own, and no session bus.
private_home() {
    export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
    export XDG_RUNTIME_DIR="$work/run" NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY
}

# desktop_cleanup: ends every launched program, the X server last, and
# removes the scratch folder.
desktop_cleanup() {
    local name
    for name in "${!pids[@]}"; do
        [ "$name" = xvfb ] || stop_group "${pids[$name]}"
    done
    stop_group "${pids[xvfb]:-}"
    rm -rf "$work"
}
