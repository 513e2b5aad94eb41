#!/usr/bin/env bash
# Starts the desktop program with fresh settings on ALSA's null device and reports what it holds in
# memory once its page is up: VmRSS, its anonymous and file-backed parts, and the largest mappings.
#   tools/startmemory.sh [--xvfb] [--build build] [--settle SECONDS]
# Offscreen by default (as the tests run); --xvfb runs it on a virtual X display instead.
# tests/qt/test_startup_memory.cpp checks the same figure against its bound.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
settle=3
xvfb=0
while [ $# -gt 0 ]; do
  case "$1" in
    --xvfb) xvfb=1 ;;
    --build) build="$2"; shift ;;
    --settle) settle="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel 4 --target moodloom moodloom-version
bin="$(realpath "$build/bin")"

home="$(mktemp -d)"
pid=""
display_pid=""
# The ended program's status is no failure of the report (and set -e would skip the rest here).
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$display_pid" ]; then kill "$display_pid" 2>/dev/null; wait "$display_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
echo 'pcm.!default { type null }' > "$home/asound.conf"
export ALSA_CONFIG_PATH="$home/asound.conf"
# The agreement and the feedback prompt count as answered, and the program's own version is known.
version="$("$bin/moodloom-version")"
mkdir -p "$home/data/Brindle/Moodloom"
printf '<!DOCTYPE settings>\n<settings>\n <eula>agreed</eula>\n <feedback>1</feedback>\n <version>%s</version>\n</settings>\n' \
  "$version" > "$home/data/Brindle/Moodloom/settings.xml"
if [ "$xvfb" = 1 ]; then
  Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$home/display" 2> "$home/xvfb.log" &
  display_pid=$!
  for _ in $(seq 1 100); do [ -s "$home/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$home/display")"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  mode="Xvfb $DISPLAY"
else
  export QT_QPA_PLATFORM=offscreen
  mode="offscreen"
fi

cd "$bin"
stdbuf -oL ./moodloom > "$home/out.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "GUI Ready..." "$home/out.log" && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended:" >&2; cat "$home/out.log" >&2; exit 1; }
  sleep 0.1
done
grep -q "GUI Ready..." "$home/out.log" || { echo "the page did not come up" >&2; exit 1; }
# The most over the settling time counts, as in the test.
best=0
for _ in $(seq 1 $((settle * 10))); do
  now=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  if [ "$now" -gt "$best" ]; then
    best=$now
    cp "/proc/$pid/status" "$home/status"
    cp "/proc/$pid/smaps" "$home/smaps"
  fi
  sleep 0.1
done
echo "moodloom ($mode), $settle s after the page was up:"
grep -E '^(VmRSS|RssAnon|RssFile|RssShmem):' "$home/status"
python3 - "$home/smaps" <<'EOF'
import collections, re, sys

by_name = collections.Counter()
anonymous = []
name = None
for line in open(sys.argv[1]):
    head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$", line)
    if head:
        name = head.group(3) or "[anonymous]"
        size = (int(head.group(2), 16) - int(head.group(1), 16)) // 1024
        continue
    if line.startswith("Rss:"):
        kb = int(line.split()[1])
        by_name[name] += kb
        if name == "[anonymous]" and kb >= 1024:
            anonymous.append((kb, size))
print("resident by mapping (MB):")
for mapped, kb in by_name.most_common(12):
    print(f"  {kb / 1024:7.1f}  {mapped}")
print("anonymous mappings of 1 MB or more (resident of size, MB):")
for kb, size in sorted(anonymous, reverse=True):
    print(f"  {kb / 1024:7.1f} of {size / 1024:.1f}")
EOF
