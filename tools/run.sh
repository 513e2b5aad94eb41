#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
if [ -x build/bin/moodloom-driver ]; then
  exec build/bin/moodloom-driver --out demo.wav tools/demo.script
fi
exec build/bin/bench_platform
