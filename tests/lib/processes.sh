# Shared by the end-to-end check scripts. Sourced, not run. The script sets
# `limit` (seconds for its whole run) and `start` (its $SECONDS at start).

# stop_pid PID / stop_group PID: asks a process (or the process group it
# leads, for programs started with setsid) to end, gives it 2 s, then kills
# it, and reaps it when it is our child. An empty PID does nothing.
stop_pid() { _zevrun_stop "$1" "$1"; }
stop_group() { _zevrun_stop "$1" "-$1"; }
_zevrun_stop() {
    local pid=$1 target=$2
    [ -n "$pid" ] || return 0
    kill -TERM -- "$target" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 -- "$target" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL -- "$target" 2>/dev/null
    wait "$pid" 2>/dev/null
}

time_left() { echo $((limit - (SECONDS - start))); }

# wait_for SECONDS COMMAND...: until the command succeeds, for at most
# SECONDS and never past the script's limit.
wait_for() {
    local seconds=$1
    shift
    local until=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$until" ] && [ "$(time_left)" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

# show_logs FILE...: the last lines of each non-empty file, on stderr.
show_logs() {
    local log
    for log in "$@"; do
        [ -s "$log" ] && { echo "--- $(basename "$log") (last lines)"; tail -n 20 "$log"; } >&2
    done
    return 0
}
