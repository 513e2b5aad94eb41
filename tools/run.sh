#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs it. Without a display it runs the headless
# driver demo instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/moodloom "$@"
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless driver demo instead."
exec build/bin/moodloom-driver --out demo.wav tools/demo.script
