# Shared by the end-to-end check scripts. Sourced, not run. The script sets
# `limit` (seconds for its whole run) and `start` (its $SECONDS at start).
#
# ZEVRUN_SLOWNESS, a whole number (default 1), multiplies every time limit of
# these scripts (`limit`, wait_for, wait_exit, pause), so a loaded machine gets
# more time without any check changing; scripts/test sets it.
slowness=${ZEVRUN_SLOWNESS:-1}
[[ "$slowness" =~ ^[1-9][0-9]{0,2}$ ]] || slowness=1

# scaled SECONDS: whole seconds times the slowness factor.
scaled() { echo $(($1 * slowness)); }
# pause SECONDS: sleeps SECONDS (may be a fraction) times the slowness factor.
pause() { sleep "$(awk -v s="$1" -v f="$slowness" 'BEGIN { print s * f }')"; }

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

time_left() { echo $((limit * slowness - (SECONDS - start))); }

# wait_for SECONDS COMMAND...: until the command succeeds, for at most
# SECONDS (scaled) and never past the script's limit.
wait_for() {
    local seconds=$1
    shift
    local until=$((SECONDS + seconds * slowness))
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

# one_check_result LABEL SUITE KIND MESSAGE: ends a script that makes one
# check. Prints "LABEL: KIND - MESSAGE" and the summary line "SUITE tests: ..."
# that scripts/test counts, and exits 1 on FAIL. KIND is PASS, FAIL or SKIP
# (something the check needs is missing); with ZEVRUN_ALL_INSTALLED set, as
# scripts/test sets it after installing everything, a SKIP is a failure.
one_check_result() {
    local label=$1 suite=$2 kind=$3 message=$4 passed=0 failed=0 skipped=0
    if [ "$kind" = SKIP ] && [ -n "${ZEVRUN_ALL_INSTALLED:-}" ]; then
        kind=FAIL
        message="$message (scripts/test installed everything this check needs)"
    fi
    case $kind in
    PASS) passed=1 ;;
    SKIP) skipped=1 ;;
    *) failed=1 ;;
    esac
    echo "$label: $kind - $message"
    echo "$suite tests: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ] || exit 1
    exit 0
}
