# Shared by the audio check scripts. Sourced, not run; needs processes.sh.

# start_pulse DIR: starts a private PulseAudio server whose only (so default)
# sink is a null sink, with its socket and state under DIR; sets server_pid
# and PULSE_ADDRESS ("unix:<socket>"). Fails when it does not answer.
start_pulse() {
    local dir=$1
    mkdir -p "$dir/run" "$dir/home"
    PULSE_ADDRESS="unix:$dir/run/native"
    # No session bus: a server finding one claims a name there that a second
    # server (another check, or a desktop's own) would then be refused.
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native" \
        --load="module-null-sink sink_name=virt" --log-target="file:$dir/server.log" &
    server_pid=$!
    PULSE_SERVER="$PULSE_ADDRESS" wait_for 30 pactl info || { show_logs "$dir/server.log"; return 1; }
}

# play_into_sink FILE: plays FILE into the server in the background (sets
# player_pid) and waits until the server has the stream.
play_into_sink() {
    PULSE_SERVER="$PULSE_ADDRESS" paplay "$1" &
    player_pid=$!
    PULSE_SERVER="$PULSE_ADDRESS" wait_for 30 sh -c 'pactl list short sink-inputs | grep -q .'
}
