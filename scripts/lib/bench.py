"""Measures and prints the table of scripts/bench (see there)."""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

linux_build, windows_build = sys.argv[1], sys.argv[2]
zevrun = os.path.join(linux_build, "zevrun")
rows = []  # (figure, value, note)


def add(figure, value, note=""):
    rows.append((figure, value, note))


def private_env(home):
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("DISPLAY", None)
    return env


def child_usage(args, env):
    """CPU seconds (user + system) and peak RSS in MiB of one run of args."""
    # Each run is a fresh child of a fresh helper, so ru_maxrss is its own.
    code = ("import resource,subprocess,sys;subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,"
            "stderr=subprocess.DEVNULL);u=resource.getrusage(resource.RUSAGE_CHILDREN);"
            "print(u.ru_utime+u.ru_stime,u.ru_maxrss)")
    out = subprocess.run([sys.executable, "-c", code, *args], env=env, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]) / 1024


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def tree_rss_mib(pid):
    """RSS of a process and all its descendants (the web view's helpers too)."""
    total = 0.0
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            total += rss_mib(p)
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return total


# --- In-process benchmarks -------------------------------------------------
bench = subprocess.run([os.path.join(linux_build, "bench", "zevrun_bench"), "--benchmark_format=json"],
                       capture_output=True, text=True, check=True)
names = {
    "BM_ChainLookNothingRunning": ("CPU per detection look, nothing running", "process CPU"),
    "BM_ChainLookNothingRunning/process_time": ("CPU per detection look, nothing running", "process CPU"),
    "BM_ParseAnalysis/only_open_braces": ("Salvage, 3 MiB of '{'", ""),
    "BM_ParseAnalysis/nested_rejected_objects": ("Salvage, 3 MiB nested rejected objects", ""),
    "BM_ParseAnalysis/nested_unknown_members": ("Salvage, 3 MiB nested unknown members", ""),
    "BM_ParseAnalysis/sibling_rejected_objects": ("Salvage, 3 MiB sibling rejected objects", ""),
    "BM_ParseAnalysis/braces_inside_strings": ("Salvage, 3 MiB braces inside strings", ""),
    "BM_ParseAnalysis/answer_after_noise": ("Salvage, answer after 3 MiB of noise", ""),
    "BM_ParseAnalysis/answer_with_many_keys": ("Salvage, answer with many keys", ""),
    "BM_ParseAnalysis/normal_reply": ("Salvage, ordinary reply", ""),
    "BM_ReadJSON/wide": ("JSON read, 3 MiB wide (one object)", "program's reader"),
    "BM_ReadJSON/wide_eighth": ("JSON read, 384 KiB wide", "program's reader"),
    "BM_NlohmannDOM/wide_eighth/iterations:1": ("JSON read, 384 KiB wide", "ordered_json DOM parser"),
    "BM_ReadJSON/deep_past_limit": ("JSON read, 3 MiB deep (refused)", "program's reader"),
    "BM_NlohmannDOM/deep_past_limit/iterations:1": ("JSON read, 3 MiB deep", "ordered_json DOM parser"),
    "BM_ReadJSON/deep_at_limit": ("JSON read, 3 MiB of 500-level nests", "program's reader"),
    "BM_NlohmannDOM/deep_at_limit": ("JSON read, 3 MiB of 500-level nests", "ordered_json DOM parser"),
    "BM_ReadJSON/ordinary": ("JSON read, 3 MiB ordinary records", "program's reader"),
    "BM_NlohmannDOM/ordinary": ("JSON read, 3 MiB ordinary records", "ordered_json DOM parser"),
    "BM_VirtualDJTags": ("VirtualDJ tag scan, 400 KB line of '<'", ""),
}
for b in json.loads(bench.stdout)["benchmarks"]:
    label, note = names.get(b["name"], (b["name"], ""))
    if b.get("error_occurred"):
        add(label, "error: " + b.get("error_message", ""), note)
        continue
    unit = b["time_unit"]
    add(label, f"{b['cpu_time']:.3g} {unit} CPU", note)

# --- Process start ---------------------------------------------------------
with tempfile.TemporaryDirectory() as home:
    env = private_env(home)
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(home, "no-bus")
    for args, label in (([zevrun, "--version"], "zevrun --version"), ([zevrun, "now-playing"], "zevrun now-playing")):
        runs = [child_usage(args, env) for _ in range(15)]
        cpu = statistics.median(r[0] for r in runs) * 1000
        rss = statistics.median(r[1] for r in runs)
        add(f"Start, {label}", f"{cpu:.1f} ms CPU, {rss:.1f} MiB peak RSS", "median of 15")
    reference = [child_usage(["/bin/true"], env)[0] for _ in range(15)]
    add("Start, /bin/true (this machine's floor)", f"{statistics.median(reference) * 1000:.1f} ms CPU", "median of 15")
    ldd = subprocess.run(["ldd", zevrun], capture_output=True, text=True).stdout
    add("Start, libraries loaded by the executable", str(len([l for l in ldd.splitlines() if "=>" in l])),
        "the desktop module's only when the window opens")

    # --- Browser mode idle -------------------------------------------------
    proc = subprocess.Popen([zevrun, "--browser"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        url = proc.stdout.readline().strip()
        time.sleep(5)
        add("Browser mode idle, RSS", f"{rss_mib(proc.pid):.1f} MiB" if url else "did not start", "5 s after start")
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=20)

    # --- Window under Xvfb ---------------------------------------------------
    if shutil.which("Xvfb") and shutil.which("xdotool"):
        display = ":%d" % (200 + os.getpid() % 500)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        wenv = dict(env, DISPLAY=display)
        started = time.monotonic()
        app = subprocess.Popen([zevrun], env=wenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        shown = None
        try:
            while time.monotonic() - started < 60 and app.poll() is None:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Zevrun"], env=wenv,
                                       capture_output=True, text=True)
                if found.stdout.strip():
                    shown = time.monotonic() - started
                    break
                time.sleep(0.05)
            time.sleep(5)
            rss = tree_rss_mib(app.pid)
            add("Window under Xvfb, time to window shown",
                f"{shown * 1000:.0f} ms" if shown is not None else "not shown within 60 s", "until visible")
            add("Window under Xvfb, RSS with web view", f"{rss:.1f} MiB", "5 s after shown, helpers included")
        finally:
            if app.poll() is None:
                os.killpg(app.pid, signal.SIGTERM)
                try:
                    app.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    os.killpg(app.pid, signal.SIGKILL)
            xvfb.terminate()
            xvfb.wait()
    else:
        add("Window under Xvfb", "not measured", "needs Xvfb and xdotool")

# --- The watcher ----------------------------------------------------------------
def watcher_script(name, label, note):
    script = os.path.join("bench", name)
    if not os.path.exists(script):
        add(label, "not measured", f"bench/{name} is not there yet")
        return
    run = subprocess.run(["bash", script, zevrun], capture_output=True, text=True)
    lines = run.stdout.strip().splitlines()
    if run.returncode != 0 or not lines:
        add(label, f"failed (exit {run.returncode})", (run.stderr.strip().splitlines() or [""])[-1][:80])
        return
    add(label, lines[-1].split(": ", 1)[-1], note)


watcher_script("watcher_idle.sh", "Idle CPU over 60 s, watcher on", "nothing playing")
watcher_script("watch_latency.sh", "Watcher latency, track change to event", "")

# --- Sizes -------------------------------------------------------------------
for path, label in ((zevrun, "Executable size, Linux"),
                    (os.path.join(linux_build, "zevrun-desktop.so"), "Desktop module size, Linux"),
                    (os.path.join(windows_build, "zevrun.exe"), "Executable size, Windows")):
    add(label, f"{os.path.getsize(path) / 2**20:.2f} MiB" if os.path.exists(path) else "not built", "")

width = max(len(r[0]) for r in rows)
vwidth = max(len(r[1]) for r in rows)
print(f"{'Figure':<{width}}  {'Value':<{vwidth}}  Note")
print(f"{'-' * width}  {'-' * vwidth}  ----")
for figure, value, note in rows:
    print(f"{figure:<{width}}  {value:<{vwidth}}  {note}")
