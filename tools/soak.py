#!/usr/bin/env python3
"""Runs random steps through the headless driver for a while and logs its memory.

    tools/soak.py [--minutes 30] [--interval 60] [--seed 1] [--driver build/bin/moodloom-driver]
                  [--wrap "valgrind --tool=massif"] [--csv FILE]

Each step is what a user does on the page: notes, recorded and committed loops, beats played,
stopped and cleared, tempo changes, cloned, muted, switched and deleted ideas, instrument changes,
the freestyle recorder, renders and exports, and audio processed in between. Every `--interval`
seconds the song is cleared (so each reading is taken in the same state) and the driver's `!memory`
line is logged: resident size and the heap in use and held free; the last reading also gives the
resident size once the free heap was handed back to the system. Memory that grows in "in use" across readings is held by the program;
growth of "rss" alone with a flat "in use" is the allocator's fragmentation.

A measurement, not a test: run it by hand (it needs a built driver and nothing else). For a leak
check, build with -DMOODLOOM_SANITIZE=address and run a few minutes with ASAN_OPTIONS=detect_leaks=1:
the driver's leaks are reported when it quits. valgrind and heaptrack (Debian's packages of those
names, not installed by tools/install-deps.sh) can wrap the run: --wrap "valgrind --leak-check=full".
build/bin/moodloom-soak does the same through the desktop program's page.
"""
import argparse
import json
import os
import queue
import random
import shlex
import subprocess
import sys
import tempfile
import threading
import time


class Driver:
    def __init__(self, command, out_dir):
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, cwd=out_dir)
        self.replies = queue.Queue()
        self.memory = queue.Queue()
        self.steps = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # The engine logs a great deal; only the protocol lines matter here.
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            if line.startswith("@reply "):
                self.replies.put(json.loads(line[7:]))
            elif line.startswith("@memory "):
                self.memory.put(json.loads(line[8:]))
        self.replies.put(None)
        self.memory.put(None)

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())

    def ask(self, message):
        """A JSON API message; waits for its reply (the steps before it have run by then)."""
        self.send(message)
        self.proc.stdin.flush()
        reply = self.replies.get(timeout=600)
        if reply is None:
            raise RuntimeError("the driver ended")
        return reply

    def read_memory(self, trim=False):
        self.send("!memory trim" if trim else "!memory")
        self.proc.stdin.flush()
        line = self.memory.get(timeout=600)
        if line is None:
            raise RuntimeError("the driver ended")
        return dict(item.split("=") for item in line.split())


def parse(reply):
    try:
        return json.loads(reply) if reply else {}
    except ValueError:
        return {}


class Song:
    """What the random steps need to know of the engine's state, read from its replies."""

    def __init__(self, driver, rng, out_dir):
        self.d = driver
        self.rng = rng
        self.out_dir = out_dir
        self.ideas = []
        self.active = None
        self.instruments = []
        self.beats = 0
        self.refresh()
        collection = parse(self.d.ask("getInstrumentCollection")).get("instrument_collection", {})
        self.instruments = [i["id"] for i in collection.get("instruments", []) if isinstance(i, dict)
                            and isinstance(i.get("id"), int) and not 500 <= i["id"] < 600]
        beats = parse(self.d.ask("getDrumLoopCollection")).get("drum_loop_collection", {})
        self.beats = len(beats.get("drum_loops", [])) if isinstance(beats, dict) else 0

    def refresh(self, reply=None):
        collection = parse(reply if reply else self.d.ask("getIdeaCollection")).get("idea_collection")
        if not isinstance(collection, dict):
            return
        self.ideas = [(i["id"], [l["id"] for l in i.get("loops", [])]) for i in collection.get("ideas", [])]
        self.active = collection.get("active_idea_id")

    def process(self, frames):
        self.d.send("!process %d" % frames)

    def play_notes(self, count):
        for _ in range(count):
            note = self.rng.randint(36, 84)
            self.d.send("noteOn->%d" % note)
            self.process(self.rng.randint(512, 11025))
            self.d.send("noteOff->%d" % note)
            self.process(self.rng.randint(0, 4410))

    def step(self):
        kind = self.rng.choices(
            ["notes", "process", "record", "beat", "stop_beat", "tempo", "clone", "delete_idea", "switch",
             "mute", "delete_loop", "instrument", "freestyle", "metronome", "transport", "bus", "render",
             "export", "read"],
            weights=[10, 10, 4, 5, 2, 2, 3, 2, 3, 4, 2, 1, 2, 2, 2, 1, 1, 1, 6])[0]
        rng = self.rng
        if kind == "notes":
            self.play_notes(rng.randint(1, 6))
        elif kind == "process":
            self.process(rng.randint(512, 88200))
        elif kind == "record":
            self.d.send('{ "transport" : { "playing" : true } }')
            self.d.send('{ "loop_recorder" : { "record" : true } }')
            self.play_notes(rng.randint(1, 8))
            self.d.send('{ "loop_recorder" : { "record" : false } }')
            self.d.send("createLoopFromLoopRecorder")
        elif kind == "beat" and self.beats > 0:
            self.d.send("loadDrumLoopByIndex:%d" % rng.randrange(self.beats))
            self.d.send("playDrumLoop")
            self.process(rng.randint(512, 22050))
        elif kind == "stop_beat":
            self.d.send(rng.choice(["stopDrumLoop", "clearDrumLoop"]))
        elif kind == "tempo":
            self.d.send("setTempo->%g" % rng.uniform(60, 180))
        elif kind == "clone" and self.active is not None and len(self.ideas) < 12:
            self.refresh(self.d.ask("cloneIdea:%d" % self.active))
        elif kind == "delete_idea" and len(self.ideas) > 1:
            idea = rng.choice(self.ideas)[0]
            self.d.send(json.dumps({"idea_collection": {"ideas": [{"id": idea, "_destroy": True}]}}))
        elif kind == "switch" and self.ideas:
            self.d.send(json.dumps({"idea_collection": {"active_idea_id": rng.choice(self.ideas)[0]}}))
        elif kind in ("mute", "delete_loop") and self.ideas:
            idea, loops = rng.choice(self.ideas)
            if loops:
                loop = {"id": rng.choice(loops)}
                if kind == "mute":
                    loop["mute"] = rng.random() < 0.5
                else:
                    loop["_destroy"] = True
                self.d.send(json.dumps({"idea_collection": {"ideas": [{"id": idea, "loops": [loop]}]}}))
        elif kind == "instrument" and self.instruments:
            self.d.send("loadInstrument:%d" % rng.choice(self.instruments))
            self.d.send("!wait 200")
        elif kind == "freestyle":
            self.d.send('{ "freestyle_recorder" : { "initialize" : true } }')
            self.play_notes(rng.randint(1, 4))
            self.process(66150)
            self.d.send('{ "freestyle_recorder" : { "suspend" : true } }')
        elif kind == "metronome":
            self.d.send(json.dumps({"metronome": {"mute": rng.random() < 0.5}}))
        elif kind == "transport":
            self.d.send(json.dumps({"transport": {"playing": rng.random() < 0.7}}))
        elif kind == "bus":
            self.d.send(json.dumps({"master_bus": {"preset": rng.randint(0, 3)}}))
        elif kind == "render":
            self.d.send(rng.choice(["render", "!render %s/idea.wav" % self.out_dir]))
        elif kind == "export":
            self.d.send("!export %s/export" % self.out_dir)
        elif kind == "read":
            self.d.ask(rng.choice(["getTransport", "getLoopRecorder", "getFreestyleRecorder", "getProject",
                                   "getInstrument", "getMetronome", "getMasterBus"]))
        self.d.steps += 1
        # Every step ends with the idea collection read back, as the page redraws from it.
        self.refresh()

    def clear(self):
        self.d.send("clearDrumLoop")
        self.d.send('{ "loop_recorder" : { "clear" : true } }')
        self.d.send("clearProject")
        self.refresh()


def rss_line(elapsed, steps, memory):
    line = "%6.1f min  %7d steps  rss %7.1f MB  heap in use %7.1f MB  free %7.1f MB" % (
        elapsed / 60.0, steps, int(memory["rss_kb"]) / 1024.0, int(memory["heap_in_use"]) / 1048576.0,
        int(memory["heap_free"]) / 1048576.0)
    if "rss_after_trim_kb" in memory:
        line += "  rss after trim %7.1f MB" % (int(memory["rss_after_trim_kb"]) / 1024.0)
    return line


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--interval", type=float, default=60.0, help="seconds between readings")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--driver", default=os.path.join(here, "..", "build", "bin", "moodloom-driver"))
    parser.add_argument("--wrap", default="", help="a command to run the driver under")
    parser.add_argument("--csv", default="", help="also write the readings to this file")
    args = parser.parse_args()

    out_dir = tempfile.mkdtemp(prefix="moodloom-soak-")
    driver_path = os.path.abspath(args.driver)
    command = shlex.split(args.wrap) + [driver_path, "-"]
    # The driver finds its resources beside itself.
    driver = Driver(command, out_dir)
    rng = random.Random(args.seed)
    driver.send("!wait 2000")
    song = Song(driver, rng, out_dir)
    csv = open(args.csv, "w") if args.csv else None
    if csv:
        csv.write("minutes,steps,rss_kb,heap_in_use,heap_free,rss_after_trim_kb\n")

    def reading(elapsed, trim=False):
        song.clear()
        memory = driver.read_memory(trim)
        print(rss_line(elapsed, driver.steps, memory), flush=True)
        if csv:
            csv.write("%.2f,%d,%s,%s,%s,%s\n" % (elapsed / 60.0, driver.steps, memory["rss_kb"],
                                                 memory["heap_in_use"], memory["heap_free"],
                                                 memory.get("rss_after_trim_kb", "")))
            csv.flush()

    start = time.monotonic()
    reading(0.0)
    next_reading = start + args.interval
    end = start + args.minutes * 60.0
    while True:
        now = time.monotonic()
        if now >= end:
            break
        if now >= next_reading:
            reading(now - start)
            next_reading += args.interval
        song.step()
    # The last reading also hands the free heap back, to tell fragmentation from memory held.
    reading(time.monotonic() - start, trim=True)
    driver.send("!quit")
    driver.proc.stdin.close()
    driver.proc.wait()
    print("%d steps in %.1f minutes; files in %s" % (driver.steps, args.minutes, out_dir))


if __name__ == "__main__":
    sys.exit(main())
