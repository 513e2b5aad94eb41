#!/usr/bin/env bash
# Builds the screenshot tool and writes PNGs of the page's main screens, without a display:
#   tools/screenshots.sh [OUTPUT_FOLDER]   (default build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/screenshots}")"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build --parallel 8 --target moodloom-screenshots
mkdir -p "$out"
rm -f "$out"/*.png
conf="$(mktemp)"
trap 'rm -f "$conf"' EXIT
echo 'pcm.!default { type null }' > "$conf"
cd build/bin
ALSA_CONFIG_PATH="$conf" xvfb-run -a -s "-screen 0 1280x800x24" ./moodloom-screenshots "$out" | grep '\.png$'
