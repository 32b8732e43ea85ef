#!/usr/bin/env bash
# How soon `zevrun watch --json` announces a track change, from the moment
# the player or the DJ application makes it: median and worst of 20 changes.
#   1. mpv with mpv-mpris on a private session bus: "playlist-next" through
#      mpv's IPC socket, until the "zevrun:track-changed" line for the next
#      tone is printed.
#   2. Serato DJ's history database (a process named "Serato DJ" and a
#      master.sqlite under LOCALAPPDATA, written by this script as Serato
#      writes it): an entry ended and the next opened in one commit, until
#      the line for the new entry is printed.
# The watcher polls every 1.5 s as it always does; the figures show how much
# sooner the signals make it look. A figure, not a test: it asserts nothing.
# Meaningful with a Release build:
#   cmake --build --preset linux-release --target zevrun
#   bench/watch_latency.sh [path/to/zevrun] [changes]   (default build/linux-release/zevrun, 20)
# Needs: mpv mpv-mpris dbus-daemon dbus-monitor sox python3.
set -euo pipefail
zevrun=${1:-build/linux-release/zevrun}
changes=${2:-20}
plugin=/usr/lib/mpv-mpris/mpris.so
[ -x "$zevrun" ] || { echo "no zevrun at $zevrun (build it first)" >&2; exit 2; }
for program in mpv dbus-daemon sox python3; do
    command -v "$program" >/dev/null || { echo "$program is not installed" >&2; exit 2; }
done
[ -f "$plugin" ] || { echo "the mpv-mpris plugin is not installed" >&2; exit 2; }
zevrun=$(cd "$(dirname "$zevrun")" && pwd)/$(basename "$zevrun")

work=$(mktemp -d /tmp/zevrun-latency.XXXXXX)
bus_pid= mpv_pid= serato_pid=
cleanup() {
    [ -n "$mpv_pid" ] && kill "$mpv_pid" 2>/dev/null || true
    [ -n "$serato_pid" ] && kill "$serato_pid" 2>/dev/null || true
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/private_session.sh"

# 1. mpv over MPRIS.
for n in 1 2; do
    printf 'TITLE=Latency Tone %s\nARTIST=Zevrun Bench\n' "$n" >"$work/tags$n.txt"
    sox -n -r 44100 -c 2 --comment-file "$work/tags$n.txt" "$work/tone$n.ogg" synth 600 sine $((300 * n))
done
mpv --no-config --script="$plugin" --ao=null --vo=null --no-terminal --loop-playlist=inf \
    --input-ipc-server="$work/mpv.sock" "$work/tone1.ogg" "$work/tone2.ogg" >"$work/mpv.log" 2>&1 &
mpv_pid=$!

# Serato DJ, as the process list names it.
cp /bin/sleep "$work/Serato DJ"

python3 - "$zevrun" "$changes" "$work" <<'PY'
import json, os, socket, sqlite3, statistics, subprocess, sys, threading, time

zevrun, changes, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]

class Watch:
    """zevrun watch --json, each announced song stamped as it is read."""
    def __init__(self):
        self.proc = subprocess.Popen([zevrun, "watch", "--json"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.cv = threading.Condition()
        self.seen = []  # (monotonic time, song)
        self.wall = {}  # monotonic time -> wall-clock time of the same moment
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        for line in self.proc.stdout:
            stamp = time.monotonic()
            self.wall[stamp] = time.time()
            event = json.loads(line)
            if event["event"] == "zevrun:track-changed":
                with self.cv:
                    self.seen.append((stamp, event["payload"]["song"]))
                    self.cv.notify_all()
    def wait(self, song, after, limit=30):
        """When `song` was announced after `after`, or None."""
        with self.cv:
            ok = self.cv.wait_for(lambda: any(t >= after and s == song for t, s in self.seen), limit)
            return next(t for t, s in self.seen if t >= after and s == song) if ok else None
    def stop(self):
        self.proc.send_signal(2)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

def report(name, latencies):
    ms = sorted(1000 * x for x in latencies)
    print(f"{name}: median {statistics.median(ms):.0f} ms, worst {ms[-1]:.0f} ms of {len(ms)} changes "
          f"(best {ms[0]:.0f} ms)")

def mpv(*command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(os.path.join(work, "mpv.sock"))
        s.sendall((json.dumps({"command": list(command)}) + "\n").encode())
        s.recv(4096)

class BusSignals:
    """When the player's PropertiesChanged naming each title went over the bus,
    by the bus's own time stamp (wall clock), as dbus-monitor shows it."""
    def __init__(self):
        self.proc = subprocess.Popen(["dbus-monitor", "--session", "type='signal',member='PropertiesChanged'"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.cv = threading.Condition()
        self.seen = []  # (monotonic time, title)
        threading.Thread(target=self.read, daemon=True).start()
    def read(self):
        stamp = None
        for line in self.proc.stdout:
            if line.startswith("signal "):
                stamp = float(line.split("time=", 1)[1].split()[0])
            elif "Latency Tone" in line and stamp is not None:
                with self.cv:
                    self.seen.append((stamp, line.strip().strip('"').split('"')[-1] if '"' in line else line.strip()))
                    self.cv.notify_all()
    def first(self, title, after):
        """The wall-clock time of the first signal naming `title` after `after` (wall clock)."""
        with self.cv:
            self.cv.wait_for(lambda: any(t >= after and title in s for t, s in self.seen), 10)
            return next((t for t, s in self.seen if t >= after and title in s), None)

for _ in range(100):
    if os.path.exists(os.path.join(work, "mpv.sock")):
        break
    time.sleep(0.1)
signals = BusSignals()
time.sleep(0.5)
watch = Watch()
try:
    if watch.wait("Latency Tone 1", 0) is None:
        sys.exit("mpv: the first tone was never announced")
    latencies, fromSignal = [], []
    for i in range(changes):
        time.sleep(0.8)  # as a DJ's changes come: far apart, at no particular phase of the poll
        song = "Latency Tone 2" if i % 2 == 0 else "Latency Tone 1"
        before, beforeWall = time.monotonic(), time.time()
        mpv("playlist-next")
        at = watch.wait(song, before)
        if at is None:
            sys.exit(f"mpv: change {i + 1} was never announced")
        latencies.append(at - before)
        heard = signals.first(song, beforeWall)
        if heard is not None:
            fromSignal.append(watch.wall[at] - heard)
    report("mpv over MPRIS, from playlist-next", latencies)
    # mpv-mpris publishes the new tags some time after the switch; this part
    # is the watcher's own (negative when a look read the new tags before
    # the signal naming them went out).
    if fromSignal:
        report("mpv over MPRIS, from the PropertiesChanged that names the new title", fromSignal)
finally:
    watch.stop()
    signals.proc.kill()
# A playing MPRIS player comes first in the chain: it goes before Serato's turn.
mpv("quit")

# 2. Serato DJ's history database.
library = os.path.join(os.environ["LOCALAPPDATA"], "Serato", "Library")
os.makedirs(library)
db = sqlite3.connect(os.path.join(library, "master.sqlite"), isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.executescript("""
CREATE TABLE history_session (id INTEGER PRIMARY KEY, start_time INTEGER, end_time INTEGER);
CREATE TABLE history_entry (id INTEGER PRIMARY KEY, session_id INTEGER, file_name TEXT, name TEXT, artist TEXT,
    album TEXT, genre TEXT, bpm REAL, key TEXT, year TEXT, comment TEXT, start_time INTEGER, end_time INTEGER,
    playtime INTEGER, deck TEXT, played INTEGER, added INTEGER, app_name TEXT);
INSERT INTO history_session VALUES (1, 1709290000, -1);
""")
def play(n):
    now = int(time.time())
    db.execute("BEGIN")
    db.execute("UPDATE history_entry SET end_time = ? WHERE end_time = -1", (now,))
    db.execute("INSERT INTO history_entry (session_id, name, artist, start_time, end_time, played, app_name) "
               "VALUES (1, ?, 'Zevrun Bench', ?, -1, 1, 'Serato DJ Pro')", (f"History Song {n}", now))
    db.execute("COMMIT")
play(0)
serato = subprocess.Popen([os.path.join(work, "Serato DJ"), "3600"], stdout=subprocess.DEVNULL)
watch = Watch()
try:
    if watch.wait("History Song 0", 0) is None:
        sys.exit("Serato: the first entry was never announced")
    latencies = []
    for i in range(1, changes + 1):
        time.sleep(0.8)
        before = time.monotonic()
        play(i)
        at = watch.wait(f"History Song {i}", before)
        if at is None:
            sys.exit(f"Serato: change {i} was never announced")
        latencies.append(at - before)
    report("Serato history database", latencies)
finally:
    watch.stop()
    serato.kill()
PY
