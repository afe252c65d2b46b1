#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it
# installs what is missing; otherwise it prints the one line to run.
#   tools/deps.sh [client|all]   client: what the host client needs (default: all)
set -euo pipefail

# FFmpeg's development packages bring libx264, libx265 and libvpx with them:
# the simulated driver's real engines, the host client, the tests and the
# benchmarks use them. valgrind, python3 and strace serve the counting scripts
# (tools/count-instructions.sh, tools/count-syscalls.sh).
client=(cmake ninja-build g++ pkg-config libavcodec-dev libavformat-dev libavutil-dev ffmpeg)
tests=(libgtest-dev libgmock-dev libbenchmark-dev valgrind python3 strace)
case "${1:-all}" in
    client) packages=("${client[@]}") ;;
    all) packages=("${client[@]}" "${tests[@]}") ;;
    *) echo "usage: tools/deps.sh [client|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "Missing packages. Run:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
fi
