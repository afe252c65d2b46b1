#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan+UBSan) and runs libFuzzer
# targets from their seed corpora, each for a bounded time or a set number of
# executions; prints one line per target (executions, seconds) and exits
# non-zero when any target found a crash, a leak or undefined behaviour.
#
#   tools/fuzz.sh [--time S] [--runs N] [--parallel P] [--fork F] [--no-build] [target ...]
#
#   --time S      seconds per target (default 10)
#   --runs N      executions per target instead of a time (with --time too:
#                 whichever is reached first)
#   --parallel P  targets run at the same time (default 1)
#   --fork F      libFuzzer worker processes per target (default: one process)
#   --no-build    use the build that is there
#   target        any of the names below (default: all)
#
# New inputs go to build/fuzz/corpus/<target>/ (the committed seeds in
# tests/fuzz/corpus/<target>/ are only read), findings to
# build/fuzz/artifacts/<target>/, the fuzzer's output to build/fuzz/logs/.
# Replay a finding with its log lines shown:
#   KX2_LOG_QUIET=0 LD_LIBRARY_PATH=build/fuzz/lib build/fuzz/bin/kx2_fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(config_vb query_vb store_params metadata_extract poll_events poll_buffers
             avc_headers hevc_headers color_convert)
seconds=""
runs=""
parallel=1
fork=""
build=1
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --time) seconds="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --parallel) parallel="$2"; shift 2 ;;
        --fork) fork="$2"; shift 2 ;;
        --no-build) build=0; shift ;;
        -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
[ -z "$runs" ] && [ -z "$seconds" ] && seconds=10
for t in "${targets[@]}"; do
    [ -d "tests/fuzz/corpus/$t" ] || { echo "unknown target: $t" >&2; exit 2; }
done

out=build/fuzz
if [ "$build" = 1 ]; then
    bash tools/deps.sh fuzz
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)"
fi

export LD_LIBRARY_PATH="$PWD/$out/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export KX2_LOG_QUIET="${KX2_LOG_QUIET:-1}"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
mkdir -p "$out/logs"

run_one() {
    local t="$1"
    local bin="$out/bin/kx2_fuzz_$t"
    local work="$out/corpus/$t" found="$out/artifacts/$t/"
    mkdir -p "$work" "$found"
    local args=(-print_final_stats=1 -timeout=30 -rss_limit_mb=3072 -artifact_prefix="$found")
    [ -n "$runs" ] && args+=(-runs="$runs")
    [ -n "$seconds" ] && args+=(-max_total_time="$seconds")
    [ -n "$fork" ] && args+=(-fork="$fork")
    local start end status=0
    start=$(date +%s)
    "$bin" "${args[@]}" "$work" "tests/fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 || status=$?
    end=$(date +%s)
    # Executions: the final statistics of one process, or the fork mode's
    # last progress line.
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -1)
    if [ -n "$fork" ] || [ -z "$execs" ]; then
        execs=$(sed -n 's/^#\([0-9]*\):.*/\1/p; s/^INFO: fuzzed for \([0-9]*\) iterations.*/\1/p' \
            "$out/logs/$t.log" | tail -1)
    fi
    local verdict=ok
    [ "$status" -ne 0 ] && verdict="FAILED (exit $status, see $out/logs/$t.log)"
    printf '%-18s %12s runs %6ss  %s\n' "$t" "${execs:-?}" "$((end - start))" "$verdict" \
        >"$out/logs/$t.result"
    return "$status"
}

budget="${runs:+$runs runs}${runs:+${seconds:+ or }}${seconds:+$seconds s}"
echo "fuzzing ${#targets[@]} target(s): $budget each," \
     "$parallel at a time${fork:+, $fork workers each}"
pids=()
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_one "$t" &
    pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
for t in "${targets[@]}"; do cat "$out/logs/$t.result"; done
exit "$failed"
