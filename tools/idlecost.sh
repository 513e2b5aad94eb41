#!/usr/bin/env bash
# Builds the idle-cost helpers and measures the program's idle cost against a bare silent stream and a
# bare web view (tools/idlecost/idlecost.py; options go to it):
#   tools/idlecost.sh [--seconds 30] [--frames 1024] [--case NAME] [--json FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --parallel 8 --target moodloom moodloom-version moodloom-driven moodloom-silent-stream moodloom-bare-view
exec python3 tools/idlecost/idlecost.py --build build "$@"
