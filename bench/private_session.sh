# Sourced by the benchmarks: a home, runtime and settings folders of their
# own under "$work", LOCALAPPDATA for the DJ applications' files, no model
# keys, and a private session bus whose daemon's pid is left in $bus_pid.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export LOCALAPPDATA="$work/local"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$LOCALAPPDATA"
chmod 700 "$XDG_RUNTIME_DIR"
unset TINKER_API_KEY OPENAI_API_KEY ZEVRUN_WATCH_POLL_MS
dbus-daemon --session --fork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=1 \
    --print-pid=1 >"$work/bus.out"
bus_pid=$(sed -n 2p "$work/bus.out")
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus.out")
