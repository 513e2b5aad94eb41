#!/usr/bin/env bash
# Builds the save measurement's program and measures a save of a playing 50-loop song on a paced sound
# server (tools/savecost/savecost.py; options go to it):
#   tools/savecost.sh [--rounds 5] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --parallel 4 --target moodloom-savecost
exec python3 tools/savecost/savecost.py --build build "$@"
