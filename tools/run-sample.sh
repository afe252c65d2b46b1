#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the
# library, the simulated driver and kx2codec (not the tests), makes a short
# AVC sample with Debian's ffmpeg command, decodes it through the library
# with --verify and encodes the pictures back. It prints the two summaries;
# the build's own output goes to build/client/run-sample.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh client

log=build/client/run-sample.log
mkdir -p build/client/sample
if ! { cmake --preset client && cmake --build --preset client -j "$(nproc)"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "build failed; the whole output is in $log" >&2
    exit 1
fi

sample=build/client/sample
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 60 \
    -c:v libx264 -pix_fmt yuv420p -g 30 -bf 2 "$sample/sample.mp4"

kx2codec=build/client/bin/kx2codec
export LD_LIBRARY_PATH=build/client/lib
"$kx2codec" decode "$sample/sample.mp4" --verify -o "$sample/sample.y4m"
"$kx2codec" encode "$sample/sample.y4m" -c c2.vor.avc.encoder -b 1M -o "$sample/sample-encoded.mp4"
