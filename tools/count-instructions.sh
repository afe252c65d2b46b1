#!/usr/bin/env bash
# Instructions per work for the library alone, counted by callgrind, which is
# stable on a busy machine where timings are not.
#
#   tools/count-instructions.sh [decoder|encoder|load|all] [FIRST LAST]
#
# Builds the default preset (optimised, with debug info) and runs
# bench/bench_work_path twice per path under callgrind, with FIRST and LAST
# works (default 50 and 350); the difference divided by LAST - FIRST is the
# cost of one work in steady state, start-up and shutdown cancelling out.
# The library's cost is its own instructions plus what it calls in the system
# libraries (malloc, memcpy, ...); see tools/callgrind-costs.py. "load"
# counts the instructions of dlopen of libkxcodec2.so (relocations and
# static initialisers included). The callgrind files stay in
# build/default/callgrind/.
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
first="${2:-50}"
last="${3:-350}"
bash tools/deps.sh

cmake --preset default >/dev/null
if ! cmake --build --preset default -j "${KX2_JOBS:-6}" --target bench_work_path \
    bench_library_load >/tmp/kx2-count-build.$$.log 2>&1; then
    cat /tmp/kx2-count-build.$$.log
    exit 1
fi
rm -f /tmp/kx2-count-build.$$.log

build=build/default
out="$build/callgrind"
mkdir -p "$out"
export LD_LIBRARY_PATH="$PWD/$build/lib"
export KX2_LOG_QUIET=1

grind() {
    local file="$1"
    shift
    valgrind --tool=callgrind --callgrind-out-file="$file" --compress-strings=no \
        --compress-pos=no "$@" >"$file.log" 2>&1 || {
        echo "callgrind run failed: $*; see $file.log" >&2
        exit 1
    }
}

count_path() {
    local path="$1"
    grind "$out/$path.$first" "$build/bin/bench_work_path" --path="$path" --works="$first"
    grind "$out/$path.$last" "$build/bin/bench_work_path" --path="$path" --works="$last"
    printf '%s, works %s to %s: ' "$path" "$first" "$last"
    python3 tools/callgrind-costs.py per-work "$out/$path.$first" "$first" \
        "$out/$path.$last" "$last"
}

count_load() {
    grind "$out/load" "$build/bin/bench_library_load" "$PWD/$build/lib/libkxcodec2.so"
    printf 'library load (dlopen): '
    python3 tools/callgrind-costs.py calls "$out/load" kx2_bench_load_library
}

case "$what" in
    decoder | encoder) count_path "$what" ;;
    load) count_load ;;
    all)
        count_path decoder
        count_path encoder
        count_load
        ;;
    *)
        echo "usage: $0 [decoder|encoder|load|all] [FIRST LAST]" >&2
        exit 2
        ;;
esac
