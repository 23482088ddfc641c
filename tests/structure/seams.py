#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""No shipped program has the fault seams that tests use.

The working seams' object files define functions that set faults and the state they keep; the
inert ones define only what the code consults. Whatever the working ones define beyond that
must be in the test program named (so the comparison means something) and in no shipped one.
    seams.py --working OBJECT... --inert OBJECT... --test PROGRAM --shipped PROGRAM...
"""
import subprocess
import sys


def defined(path):
    """Names (mangled) of what the file defines in namespace quarn, weak definitions aside."""
    out = subprocess.run(["nm", "--defined-only", "-P", path], capture_output=True, text=True,
                         check=True).stdout
    names = set()
    for line in out.splitlines():
        name, kind = line.split()[:2]
        if name.startswith("_ZN5quarn") and kind not in ("W", "w", "V", "v", "u"):
            names.add(name)
    return names


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(sorted(names)), capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def main():
    groups, key = {}, None
    for arg in sys.argv[1:]:
        if arg.startswith("--"):
            key = arg[2:]
            groups[key] = []
        else:
            groups[key].append(arg)
    working = set().union(*(defined(o) for o in groups["working"]))
    inert = set().union(*(defined(o) for o in groups["inert"]))
    only_tests = working - inert
    failures = 0
    if not only_tests:
        print("FAIL: the working seams define nothing the inert ones do not")
        failures += 1
    missing = only_tests - defined(groups["test"][0])
    if missing:
        print(f"FAIL: the test program {groups['test'][0]} lacks seams:", *demangle(missing),
              sep="\n  ")
        failures += 1
    for program in groups["shipped"]:
        symbols = defined(program)
        found = only_tests & symbols
        if found:
            print(f"FAIL: {program} has fault seams:", *demangle(found), sep="\n  ")
            failures += 1
        elif not inert <= symbols:
            print(f"FAIL: {program} does not have the inert seams:",
                  *demangle(inert - symbols), sep="\n  ")
            failures += 1
        else:
            print(f"{program}: none of the {len(only_tests)} seam definitions, the inert seams")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
