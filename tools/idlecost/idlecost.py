#!/usr/bin/env python3
"""What the desktop program costs while idle, against what the sound server's plumbing costs.

Runs, one after the other on one PulseAudio server with a null sink (it keeps real time, unlike ALSA's
null device) reached through ALSA's pulse plugin, and one Xvfb display:
  - a bare PortAudio output stream of silence at the program's rate and buffer size,
  - a bare QtWebKit view on a trivial page,
  - the program (bin/moodloom) with fresh settings as it starts: its transport runs, with no loops,
  - the program with its transport stopped (bin/moodloom-driven stopped: the same application object
    with a driver that presses the page's play button),
  - the program with eight loops playing (bin/moodloom-driven play8: the driver makes them through the
    page and the JSON API).
Each runs for a warm-up and then SECONDS of measurement; the CPU share of every thread comes from
/proc/<pid>/task/*/stat, sampled every second. Figures are percent of one core.

  tools/idlecost/idlecost.py [--build build] [--seconds 30] [--frames 1024] [--rate 44100] [--json FILE]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
POLICIES = {0: "other", 1: "fifo", 2: "rr", 3: "batch", 5: "idle", 6: "deadline"}


def read_thread(pid, tid):
    """(name, policy, cpu ticks) of one thread, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/task/{tid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    # Fields from the state on (field 3): utime is field 14, stime 15, policy 41.
    ticks = int(fields[11]) + int(fields[12])
    policy = POLICIES.get(int(fields[38]), fields[38])
    return name, policy, ticks


def read_process(pid):
    threads = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return threads
    for tid in tids:
        sample = read_thread(pid, tid)
        if sample is not None:
            threads[int(tid)] = sample
    return threads


def process_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def measure(pid, seconds, others):
    """Per-thread CPU percent of pid over seconds, and the totals of the other processes."""
    first = read_process(pid)
    first_others = {name: process_ticks(p) for name, p in others.items()}
    last = dict(first)
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        time.sleep(1.0)
        # A thread that ends keeps what it last used; one that starts counts from nothing.
        last.update(read_process(pid))
    wall = time.monotonic() - start
    threads = []
    for tid, (name, policy, ticks) in last.items():
        base = first[tid][2] if tid in first else 0
        threads.append({"tid": tid, "name": name, "policy": policy, "main": tid == pid,
                        "cpu": 100.0 * (ticks - base) / CLOCK_TICKS / wall})
    threads.sort(key=lambda t: (-t["cpu"], t["tid"]))
    other_cpu = {}
    for name, p in others.items():
        now = process_ticks(p)
        if now is not None and first_others[name] is not None:
            other_cpu[name] = 100.0 * (now - first_others[name]) / CLOCK_TICKS / wall
    return {"seconds": wall, "total": sum(t["cpu"] for t in threads), "threads": threads,
            "others": other_cpu}


def wait_for_line(process, path, text, timeout):
    """Waits until the process's output file holds text; False on timeout or exit."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.1)
    return False


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Stage:
    """The PulseAudio server, the ALSA configuration and the X display shared by every case."""

    def __init__(self, root, rate):
        self.pulse = self.xvfb = None
        try:
            self.start(root, rate)
        except BaseException:
            # Nothing is left running when the stage cannot be built.
            self.close()
            raise

    def start(self, root, rate):
        self.root = root
        self.pulse_dir = os.path.join(root, "pulse")
        os.makedirs(self.pulse_dir)
        self.socket = os.path.join(self.pulse_dir, "native")
        self.alsa_conf = os.path.join(root, "asound.conf")
        with open(self.alsa_conf, "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        env = dict(os.environ, HOME=self.pulse_dir, XDG_RUNTIME_DIR=self.pulse_dir,
                   XDG_CONFIG_HOME=os.path.join(self.pulse_dir, "config"))
        # -n: no default script; as root the daemon needs no --system for a private socket.
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr",
             f"--load=module-null-sink sink_name=moodloom_null rate={rate}",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
            env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(root, "pulse.log"), "w"))
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            if self.pulse.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("PulseAudio did not start; see " + os.path.join(root, "pulse.log"))
            time.sleep(0.1)
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], pass_fds=(write,),
                                     stderr=open(os.path.join(root, "xvfb.log"), "w"))
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def env(self, name):
        """An environment with a home of its own, so settings start fresh."""
        home = os.path.join(self.root, "home-" + name)
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(key, None)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), DISPLAY=self.display,
                   ALSA_CONFIG_PATH=self.alsa_conf, PULSE_SERVER="unix:" + self.socket)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def others(self):
        return {"pulseaudio": self.pulse.pid, "Xvfb": self.xvfb.pid}

    def close(self):
        for process in (self.xvfb, self.pulse):
            if process is not None:
                stop(process)


def write_settings(env, version, rate, frames):
    folder = os.path.join(env["XDG_DATA_HOME"], "Brindle", "Moodloom")
    os.makedirs(folder, exist_ok=True)
    values = {"eula": "agreed", "version": version, "AudioDevice": "System Default",
              "AudioDeviceSampleRate": str(rate), "AudioDeviceBufferSize": str(frames),
              "KeyboardLayout": "QWERTY (EN)", "MidiDevice": "None"}
    with open(os.path.join(folder, "settings.xml"), "w") as f:
        f.write("<!DOCTYPE settings>\n<settings>\n")
        for key, value in sorted(values.items()):
            f.write(f" <{key}>{value}</{key}>\n")
        f.write("</settings>\n")


def run_case(stage, name, command, ready_text, warmup, seconds, cwd, rate, frames):
    env = stage.env(name)
    # The program's own version, so it starts as it does after its first run, not as after an upgrade.
    version = subprocess.run([os.path.join(cwd, "moodloom-version")], check=True, capture_output=True,
                             text=True).stdout.strip()
    write_settings(env, version, rate, frames)
    # Into a file: a pipe nobody reads would fill and stop the program at its next line.
    log = open(os.path.join(stage.root, name.replace(" ", "_").replace(",", "") + ".log"), "w")
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        if ready_text and not wait_for_line(process, log.name, ready_text, 60):
            raise RuntimeError(f"{name} did not report \"{ready_text}\"; see {log.name}")
        time.sleep(warmup)
        if process.poll() is not None:
            raise RuntimeError(f"{name} ended early; see {log.name}")
        result = measure(process.pid, seconds, stage.others())
    finally:
        stop(process)
    result["name"] = name
    return result


def report(results, rate, frames):
    print(f"Idle cost at {rate} Hz, {frames} frames per buffer, percent of one core:")
    base = results[0]["total"]
    for r in results:
        others = ", ".join(f"{k} {v:.1f}" for k, v in sorted(r["others"].items()))
        print(f"\n{r['name']}: {r['total']:.2f} % ({r['total'] - base:+.2f} against the silent stream)"
              f" over {r['seconds']:.0f} s   [{others}]")
        quiet = 0
        for t in r["threads"]:
            if t["cpu"] < 0.05:
                quiet += 1
                continue
            role = " (main thread)" if t.get("main") else ""
            print(f"  {t['cpu']:6.2f}  {t['name']:<20} {t['policy']:<6} tid {t['tid']}{role}")
        if quiet:
            print(f"  {quiet} more thread(s) below 0.05")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--warmup", type=float, default=8,
                        help="seconds between the started program's page reporting ready and the measurement")
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--frames", type=int, default=1024)
    parser.add_argument("--case", action="append", default=[],
                        help="measure only the cases whose name holds this text (repeatable); the silent "
                             "stream is always measured, as the others are read against it")
    parser.add_argument("--json")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs)")
    args = parser.parse_args()

    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    for tool in ("pulseaudio", "Xvfb"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: tools/install-deps.sh installs it")
    # Ended from outside, the programs, the server and the display are still taken down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix="moodloom-idlecost-")
    stage = None
    results = []
    try:
        stage = Stage(root, args.rate)
        r, f = args.rate, args.frames
        cases = [
            ("silent stream", [os.path.join(bin_dir, "moodloom-silent-stream"), str(r), str(f)], "playing", 3),
            ("bare web view", [os.path.join(bin_dir, "moodloom-bare-view")], None, 5),
            ("program as started", [os.path.join(bin_dir, "moodloom")], "GUI Ready...", args.warmup),
            ("program, stopped", [os.path.join(bin_dir, "moodloom-driven"), "stopped"],
             "driven: ready (no loops, stopped)", 3),
            ("program, 8 loops playing", [os.path.join(bin_dir, "moodloom-driven"), "play8"],
             "driven: ready (8 loops, playing)", 3),
        ]
        if args.case:
            cases = cases[:1] + [c for c in cases[1:] if any(text in c[0] for text in args.case)]
        for name, command, ready, warmup in cases:
            print(f"measuring {name}...", file=sys.stderr)
            results.append(run_case(stage, name, command, ready, warmup, args.seconds, bin_dir, r, f))
    finally:
        if stage is not None:
            stage.close()
        if args.keep:
            print(f"logs in {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    report(results, args.rate, args.frames)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"rate": args.rate, "frames": args.frames, "results": results}, out, indent=1)


if __name__ == "__main__":
    main()
