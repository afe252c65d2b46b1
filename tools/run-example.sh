#!/usr/bin/env bash
# Builds the library (default preset) and runs the example client when it is
# built; otherwise lists the library's exported symbols.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

example=build/default/bin/kx2_example
if [ -x "$example" ]; then
    LD_LIBRARY_PATH=build/default/lib "$example" "$@"
else
    echo "Exported symbols of build/default/lib/libkxcodec2.so:"
    nm -D --defined-only build/default/lib/libkxcodec2.so | c++filt | grep -E ' [TDBRVW] ' | sort -k3
fi
