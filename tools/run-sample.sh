#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the
# library, the simulated driver and kx2codec (not the tests), makes a short
# AVC sample with Debian's ffmpeg command, decodes it through the library
# with --verify and encodes the pictures back. It prints the two summaries;
# the build's own output goes to build/client/run-sample.log.
#
#   tools/run-sample.sh [NAME]
#       NAME, a component the store lists, takes the run's place: a decoder
#       decodes a sample of its own codec with --verify, an encoder encodes
#       the decoded AVC sample.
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
kx2codec=build/client/bin/kx2codec
export LD_LIBRARY_PATH=build/client/lib

# make_sample ENCODER FILE: two seconds of a test picture.
make_sample() {
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=30 -frames:v 60 \
        -c:v "$1" -pix_fmt yuv420p -g 30 "${@:3}" "$2"
}

name="${1:-}"
if [ -z "$name" ]; then
    make_sample libx264 "$sample/sample.mp4" -bf 2
    "$kx2codec" decode "$sample/sample.mp4" --verify -o "$sample/sample.y4m"
    "$kx2codec" encode "$sample/sample.y4m" -c c2.vor.avc.encoder -b 1M -o "$sample/sample-encoded.mp4"
    exit 0
fi

# The component's kind and media type, as the store lists them.
read -r kind media < <("$kx2codec" list | awk -v n="$name" '$1 == n { print $2, $3 }') || true
case "$media" in
    video/avc) encoder=libx264 ext=mp4 ;;
    video/hevc) encoder=libx265 ext=mp4 ;;
    video/x-vnd.on2.vp8) encoder=libvpx ext=webm ;;
    video/x-vnd.on2.vp9) encoder=libvpx-vp9 ext=webm ;;
    *) echo "run-sample.sh: the store has no component named $name (kx2codec list names them)" >&2
       exit 2 ;;
esac
if [ "$kind" = decoder ]; then
    extra=()
    [ "$encoder" = libx265 ] && extra=(-x265-params log-level=error)
    make_sample "$encoder" "$sample/sample-${encoder}.$ext" "${extra[@]}"
    # A secure decoder keeps its pictures from the CPU: nothing to compare.
    verify=(--verify)
    [[ "$name" == *.secure ]] && verify=()
    "$kx2codec" decode "$sample/sample-${encoder}.$ext" -c "$name" "${verify[@]}"
else
    make_sample libx264 "$sample/sample.mp4" -bf 2
    "$kx2codec" decode "$sample/sample.mp4" -o "$sample/sample.y4m" >/dev/null
    "$kx2codec" encode "$sample/sample.y4m" -c "$name" -b 1M -o "$sample/sample-$name.$ext"
fi
