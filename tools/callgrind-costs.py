#!/usr/bin/env python3
"""Reads callgrind output files and prints what one ELF object costs.

The cost of an object (by default libkxcodec2.so) is its own instructions
plus everything it calls in the system libraries (libc, libstdc++, libm,
libgcc, the dynamic loader): memcpy, malloc and free called by the library
are the library's cost, while calls into other objects of the process (the
platform stand-ins, the simulated driver, the program) are not. A system
function that calls back into other code (a thread entry, call_once) is
left out, since the code it reaches is counted where it lives.

  callgrind-costs.py per-work FILE_A WORKS_A FILE_B WORKS_B   cost per work between two runs
  callgrind-costs.py calls FILE NAME_PREFIX                     instructions inside calls of a function
  callgrind-costs.py top FILE [N]                               the object's most costly functions

Options: --object=NAME (basename prefix of the object, default libkxcodec2.so).
"""
import collections
import os
import re
import sys

SYSTEM_OBJECTS = re.compile(r"^(libc\.so|libstdc\+\+\.so|libm\.so|libgcc_s\.so|ld-linux|"
                            r"libpthread\.so|libdl\.so|librt\.so)")
ALLOCATION = re.compile(r"^(malloc|free|calloc|realloc|cfree|posix_memalign|aligned_alloc|"
                        r"memalign|operator new|operator delete)")


class Profile:
    def __init__(self, path):
        self.self_cost = collections.Counter()  # (ob, fn) -> Ir
        self.calls = collections.Counter()  # ((ob, fn), (cob, cfn)) -> inclusive Ir
        self.total = 0
        self._read(path)

    def _read(self, path):
        ob = fn = None
        callee = None  # (cob, cfn) of the pending call line
        cob = cfn = None
        with open(path, errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line[0] == "#":
                    continue
                c = line[0]
                if c.isdigit() or c in "+-*":
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    if callee is not None:
                        self.calls[((ob, fn), callee)] += cost
                        callee = None
                    else:
                        self.self_cost[(ob, fn)] += cost
                    continue
                if line.startswith(("summary:", "totals:")):
                    self.total = max(self.total, int(line.split()[1]))
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = os.path.basename(value)
                elif key == "fn":
                    fn = value
                    cob = None
                elif key == "cob":
                    cob = os.path.basename(value)
                elif key == "cfn":
                    cfn = value
                elif key == "calls":
                    callee = (cob if cob is not None else ob, cfn)
                    cob = None

    @staticmethod
    def is_system(ob):
        return bool(ob) and bool(SYSTEM_OBJECTS.match(ob))

    def _reentering(self):
        """System functions from which non-system code is reached."""
        out = collections.defaultdict(set)
        for (caller, callee) in self.calls:
            out[caller].add(callee)
        reenter = set()
        changed = True
        while changed:
            changed = False
            for caller, callees in out.items():
                if caller in reenter or not self.is_system(caller[0]):
                    continue
                for callee in callees:
                    if not self.is_system(callee[0]) or callee in reenter:
                        reenter.add(caller)
                        changed = True
                        break
        return reenter

    def object_cost(self, prefix):
        """(total, allocation part) of the object."""
        own = sum(v for (ob, _), v in self.self_cost.items() if ob and ob.startswith(prefix))
        reenter = self._reentering()
        system = alloc = 0
        for (caller, callee), v in self.calls.items():
            if not (caller[0] and caller[0].startswith(prefix)):
                continue
            if not self.is_system(callee[0]) or callee in reenter:
                continue
            system += v
            if ALLOCATION.match(callee[1] or ""):
                alloc += v
        return own + system, alloc

    def calls_of(self, name_prefix):
        """Inclusive instructions of every call of functions starting with the prefix."""
        total = 0
        for (caller, callee), v in self.calls.items():
            if (callee[1] or "").startswith(name_prefix) and not (caller[1] or "").startswith(
                    name_prefix):
                total += v
        return total

    def top(self, prefix, n):
        rows = [(v, fn) for (ob, fn), v in self.self_cost.items() if ob and ob.startswith(prefix)]
        rows.sort(reverse=True)
        return rows[:n]


def main(argv):
    prefix = "libkxcodec2.so"
    args = []
    for a in argv[1:]:
        if a.startswith("--object="):
            prefix = a.split("=", 1)[1]
        else:
            args.append(a)
    if not args:
        print(__doc__)
        return 2
    mode = args[0]
    if mode == "per-work" and len(args) == 5:
        a, na, b, nb = Profile(args[1]), int(args[2]), Profile(args[3]), int(args[4])
        ta, aa = a.object_cost(prefix)
        tb, ab = b.object_cost(prefix)
        works = nb - na
        per_work = (tb - ta) / works
        alloc = (ab - aa) / works
        share = 100.0 * alloc / per_work if per_work else 0.0
        print("%s: %.0f instructions per work (malloc and free %.0f, %.1f%%); "
              "whole process %.0f per work" %
              (prefix, per_work, alloc, share, (b.total - a.total) / works))
        return 0
    if mode == "calls" and len(args) == 3:
        print("%d" % Profile(args[1]).calls_of(args[2]))
        return 0
    if mode == "top" and len(args) in (2, 3):
        for v, fn in Profile(args[1]).top(prefix, int(args[2]) if len(args) == 3 else 25):
            print("%12d  %s" % (v, fn))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
