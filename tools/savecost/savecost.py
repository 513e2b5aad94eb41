#!/usr/bin/env python3
"""Measures what a save of a playing 50-loop song costs the user, on a PulseAudio server with a null
sink (it keeps real time, unlike ALSA's null device) reached through ALSA's pulse plugin: the time of
each save, the longest turn of the GUI thread's event loop during it, the longest interval between two
audio callbacks, and the longest silence in what the sink played (its monitor recorded with parec).
Each mode runs in a program of its own: "beside" is the program's own save, "blocking" renders the same
media on the GUI thread with the output stream stopped around the render, as saves once did."""
import argparse
import os
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "idlecost"))
from idlecost import Stage, stop  # noqa: E402

RATE = 44100


def longest_silence(path, threshold=1e-6):
    """Longest run of silent frames in the recording, in ms, between the first and last sound."""
    with open(path, "rb") as f:
        data = f.read()
    n = len(data) // 8
    frames = struct.iter_unpack("<ff", data[: n * 8])
    longest = run = 0
    started = False
    for left, right in frames:
        if abs(left) < threshold and abs(right) < threshold:
            if started:
                run += 1
            continue
        started = True
        longest = max(longest, run)
        run = 0
    return longest * 1000.0 / RATE


def run_mode(stage, bin_dir, mode, rounds):
    env = stage.env(mode)
    record = os.path.join(stage.root, mode + ".raw")
    parec = subprocess.Popen(["parec", "--device=moodloom_null.monitor", "--format=float32le",
                              f"--rate={RATE}", "--channels=2", "--raw", "--latency-msec=20", record],
                             env=env, stderr=subprocess.DEVNULL)
    log_path = os.path.join(stage.root, mode + ".log")
    log = open(log_path, "w")
    program = subprocess.Popen([os.path.join(bin_dir, "moodloom-savecost"), mode, str(rounds), stage.root],
                               cwd=bin_dir, env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        try:
            program.wait(60 + 10 * rounds)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"{mode} did not finish; see {log_path}")
        with open(log_path, errors="replace") as f:
            if "savecost: done" not in f.read():
                raise RuntimeError(f"{mode} did not finish; see {log_path}")
    finally:
        stop(program)
        time.sleep(0.3)
        stop(parec)
    saves = []
    playing = []
    plain = re.compile(r"savecost: playing only, longest callback interval ([\d.]+) ms")
    pattern = re.compile(r"savecost: \w+ save \d+: (\w+), ([\d.]+) ms, longest event-loop turn ([\d.]+) ms, "
                         r"longest callback interval ([\d.]+) ms")
    with open(log_path) as f:
        for line in f:
            p = plain.search(line)
            if p:
                playing.append(float(p.group(1)))
            m = pattern.search(line)
            if m:
                if m.group(1) != "saved":
                    raise RuntimeError(f"a {mode} save failed; see {log_path}")
                saves.append(tuple(float(m.group(i)) for i in (2, 3, 4)))
    return saves, playing[1:] or playing, longest_silence(record)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, recordings)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    for tool in ("pulseaudio", "parec", "Xvfb"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: tools/install-deps.sh installs it")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix="moodloom-savecost-")
    stage = None
    results = {}
    try:
        stage = Stage(root, RATE)
        for mode in ("blocking", "beside"):
            print(f"measuring {mode}...", file=sys.stderr)
            results[mode] = run_mode(stage, bin_dir, mode, args.rounds)
    finally:
        if stage is not None:
            stage.close()
        if args.keep:
            print(f"logs in {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    print(f"Save of a playing 50-loop song (4 s loops), {args.rounds} saves each, min / median:")
    for mode, (saves, playing, silence) in results.items():
        columns = list(zip(*saves))
        text = ", ".join(f"{name} {min(c):.1f} / {statistics.median(c):.1f} ms"
                         for name, c in zip(("save", "longest GUI stall", "longest callback interval"), columns))
        print(f"  {mode:<9} {text}; longest silence played {silence:.1f} ms; longest callback interval "
              f"between saves {min(playing):.1f} / {statistics.median(playing):.1f} ms")


if __name__ == "__main__":
    main()
