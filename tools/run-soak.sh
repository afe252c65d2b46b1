#!/usr/bin/env bash
# Runs the soak (tests/soak: kx2_soak) on one preset's build, with the
# sanitizer options the test suite uses.
#
#   tools/run-soak.sh [asan|tsan|default]
#       the CI run: a few hundred scenarios seeded from the commit, the
#       failing-driver sweep and a short flat run, each with its report
#   tools/run-soak.sh PRESET --jobs J --scenarios N [--seed S] [--max-failures K]
#       N scenarios split over J processes (numbered as one run of seed S,
#       each part stopping after K failures), then one line with the totals
#   tools/run-soak.sh PRESET [kx2_soak options...]
#       kx2_soak itself, e.g. --replay SEED, --sweep-case N, --flat 2000
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
[ $# -gt 0 ] && shift
build="build/$preset"

if [ ! -x "$build/bin/kx2_soak" ]; then
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target kx2_soak -j "$(nproc)"
fi

export LD_LIBRARY_PATH="$PWD/$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export KX2_LOG_QUIET="${KX2_LOG_QUIET:-1}"
case "$preset" in
    asan) export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
          export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
          export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:${LSAN_OPTIONS:-}" ;;
    tsan) export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}" ;;
esac
runner=()
if [ "$preset" = tsan ] && command -v setarch >/dev/null; then
    runner=(setarch "$(uname -m)" -R)
fi
soak=("${runner[@]}" "$build/bin/kx2_soak")

# A flat run judges resident memory; a sanitizer's quarantine of freed memory
# would fill it for a long while first.
flat_env=()
[ "$preset" = asan ] && flat_env=(env "ASAN_OPTIONS=quarantine_size_mb=16:$ASAN_OPTIONS")

if [ $# -eq 0 ]; then
    seed="0x$(git rev-parse --short=12 HEAD 2>/dev/null || echo 1)"
    # All three run and report whatever one of them finds.
    status=0
    "${soak[@]}" --scenarios "${KX2_SOAK_SCENARIOS:-300}" --seed "$seed" || status=1
    "${soak[@]}" --sweep || status=1
    "${flat_env[@]}" "${soak[@]}" --flat "${KX2_SOAK_FLAT_CYCLES:-40}" || status=1
    exit "$status"
fi

if [ "$1" = --jobs ]; then
    jobs="$2"
    shift 2
    scenarios=20
    seed=1
    maxFailures=3
    while [ $# -gt 0 ]; do
        case "$1" in
            --scenarios) scenarios="$2"; shift 2 ;;
            --seed) seed="$2"; shift 2 ;;
            --max-failures) maxFailures="$2"; shift 2 ;;
            *) echo "run-soak.sh: with --jobs only --scenarios, --seed and --max-failures" >&2
               exit 2 ;;
        esac
    done
    logs="$build/soak"
    mkdir -p "$logs"
    per=$(( (scenarios + jobs - 1) / jobs ))
    pids=()
    for ((j = 0; j < jobs; ++j)); do
        first=$(( j * per ))
        count=$(( scenarios - first < per ? scenarios - first : per ))
        [ "$count" -gt 0 ] || break
        "${soak[@]}" --scenarios "$count" --first "$first" --seed "$seed" \
            --max-failures "$maxFailures" > "$logs/part$j.log" 2>&1 &
        pids+=($!)
    done
    status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    for log in "$logs"/part*.log; do
        grep -E '^(FAIL|  replay:|    - )' "$log" || true
        tail -n 1 "$log"
    done
    awk '/^kx2_soak: [0-9]+ scenarios \(/ { ran += $2; failed += $6 }
         END { printf "run-soak.sh: %d scenarios in all, %d failed\n", ran, failed }' \
        "$logs"/part*.log
    exit "$status"
fi

exec "${soak[@]}" "$@"
