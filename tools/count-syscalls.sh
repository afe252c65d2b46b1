#!/usr/bin/env bash
# System calls per work in steady state, counted by strace over the whole
# process (library, simulated driver, platform stand-ins and the benchmark's
# own client thread).
#
#   tools/count-syscalls.sh [decoder|encoder|all] [FIRST LAST]
#
# Runs bench/bench_work_path under `strace -f -c` with FIRST and LAST works
# (default 50 and 350) and prints, per work, the calls whose count differs:
# start-up and shutdown cancel out. The futex calls are also attributed to
# the code that made them (the library, the simulated driver, the
# benchmark's client) from their stacks (`strace -k`).
set -euo pipefail
cd "$(dirname "$0")/.."
what="${1:-all}"
first="${2:-50}"
last="${3:-350}"
bash tools/deps.sh
command -v strace >/dev/null || {
    echo "strace is needed: apt-get install -y strace" >&2
    exit 1
}

cmake --preset default >/dev/null
if ! cmake --build --preset default -j "${KX2_JOBS:-6}" --target bench_work_path \
    >/tmp/kx2-syscalls-build.$$.log 2>&1; then
    cat /tmp/kx2-syscalls-build.$$.log
    exit 1
fi
rm -f /tmp/kx2-syscalls-build.$$.log

build=build/default
out="$build/strace"
mkdir -p "$out"
export LD_LIBRARY_PATH="$PWD/$build/lib"
export KX2_LOG_QUIET=1

count_path() {
    local path="$1"
    for n in "$first" "$last"; do
        strace -f -c -o "$out/$path.$n.summary" "$build/bin/bench_work_path" --path="$path" \
            --works="$n"
        strace -f -k -e trace=futex -o "$out/$path.$n.futex" "$build/bin/bench_work_path" \
            --path="$path" --works="$n"
    done
    python3 - "$path" "$out" "$first" "$last" <<'PY'
import collections, re, sys
path, out, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
works = last - first

def summary(n):
    calls = {}
    for line in open("%s/%s.%d.summary" % (out, path, n)):
        parts = line.split()
        if len(parts) >= 5 and parts[0][0].isdigit() and not line.startswith("100.00"):
            calls[parts[-1]] = int(parts[3])
    return calls

def futex_owners(n):
    # The first frame of a known object on each call's stack names its owner.
    # A call that blocked is printed twice (unfinished, then resumed); its
    # stack follows the second line.
    owners = []
    pending = {}
    current = None
    for line in open("%s/%s.%d.futex" % (out, path, n)):
        m = re.match(r"^(\d+)\s+(.*)", line)
        if m:
            pid, rest = m.groups()
            if rest.startswith("futex("):
                owners.append("other")
                current = len(owners) - 1
                if "<unfinished" in rest:
                    pending[pid] = current
            elif rest.startswith("<... futex resumed>"):
                current = pending.pop(pid, None)
            else:
                current = None
        elif line.startswith(" > ") and current is not None and owners[current] == "other":
            if "libkx2v4l2sim" in line:
                owners[current] = "simulated driver"
            elif "libkxcodec2" in line:
                owners[current] = "library"
            elif "bench_work_path" in line:
                owners[current] = "benchmark client"
    return collections.Counter(owners)

a, b = summary(first), summary(last)
per = {k: (b.get(k, 0) - a.get(k, 0)) / works for k in set(a) | set(b)}
shown = ", ".join("%s %.2f" % (k, v) for k, v in sorted(per.items()) if abs(v) >= 0.01)
print("%s, per work (works %d to %d): %s" % (path, first, last, shown))
fa, fb = futex_owners(first), futex_owners(last)
owners = ", ".join("%s %.2f" % (k, (fb[k] - fa.get(k, 0)) / works) for k in sorted(fb))
print("%s, futex per work by caller: %s" % (path, owners))
PY
}

case "$what" in
    decoder | encoder) count_path "$what" ;;
    all)
        count_path decoder
        count_path encoder
        ;;
    *)
        echo "usage: $0 [decoder|encoder|all] [FIRST LAST]" >&2
        exit 2
        ;;
esac
