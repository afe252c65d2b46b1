#!/usr/bin/env bash
# Builds one preset (default: asan, i.e. ASan+UBSan) and runs the whole test suite.
#   tools/run-tests.sh [default|asan|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-asan}"
bash tools/deps.sh

jobs="$(nproc)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

export KX2_LOG_QUIET="${KX2_LOG_QUIET:-1}"
case "$preset" in
    asan) export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
          export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" ;;
    tsan) export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}" ;;
esac

# Some kernels randomise mmap more than ThreadSanitizer's shadow layout allows;
# run it without address randomisation where setarch is available.
runner=()
if [ "$preset" = tsan ] && command -v setarch >/dev/null; then
    runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" ctest --preset "$preset" -j "$jobs" --output-on-failure
