#!/usr/bin/env python3
"""Where a fresh `make test`'s time goes, in a checkout of its own: `make clean`, then one
`make test`, timed whole (wall, user and system CPU of everything it ran), then each tree's
build and test times as `make test` printed them, and each test program's share of its tree's
test time from CTest's own record. Meant for an otherwise idle machine.

    tests/bench/test_time.py [CHECKOUT]            # JOBS = all cores
    JOBS=2 taskset -c 0,1 tests/bench/test_time.py   # two cores

Trees build and test side by side, so their times overlap; a program's figure is the sum of its
CTest tests' wall times (which run side by side too), and its longest test.
"""

import json
import os
import re
import resource
import runpy
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

TREES = ("host", "asan")


# run-tests.py's one reading of which program a test runs (its name is no module name).
program_of = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "run-tests.py"))[
    "program_of"]


def program_times(tree):
    """{program: [tests, seconds summed, longest]} from the tree's last run; e2e boots apart."""
    junit = os.path.join("build", tree, "Testing", "run-tests.xml")
    listing = subprocess.run(["ctest", "--test-dir", os.path.join("build", tree), "--show-only=json-v1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if listing.returncode != 0 or not os.path.exists(junit):
        return {}
    tests = json.loads(listing.stdout).get("tests", [])
    programs = {test["name"]: program_of(test.get("command") or []) for test in tests}
    labels = {test["name"]: next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
              for test in tests}
    rows = {}
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        name = case.get("name")
        program = "e2e boots" if "e2e" in labels.get(name, []) else programs.get(name, name)
        seconds = float(case.get("time") or 0)
        row = rows.setdefault(program, [0, 0.0, 0.0])
        row[0] += 1
        row[1] += seconds
        row[2] = max(row[2], seconds)
    return rows


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    jobs = os.environ.get("JOBS") or str(len(os.sched_getaffinity(0)))
    subprocess.run(["make", "clean"], check=True, stdout=subprocess.DEVNULL)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    run = subprocess.run(["make", "test", f"JOBS={jobs}"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, errors="replace")
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(os.path.join("build", "test-time.log"), "w") as log:
        log.write(run.stdout)

    cpu = open("/proc/cpuinfo").read()
    model = re.search(r"model name\s*:\s*(.*)", cpu)
    print(f"commit {subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], stdout=subprocess.PIPE, text=True).stdout.strip()}"
          f", {len(os.sched_getaffinity(0))} cores to run on, JOBS={jobs}, {model.group(1) if model else '?'}")
    print(f"make test: exit {run.returncode}, {wall:.0f} s wall, {after.ru_utime - before.ru_utime:.0f} s user, "
          f"{after.ru_stime - before.ru_stime:.0f} s system (output in build/test-time.log)")
    for line in run.stdout.splitlines():
        if re.match(r"^(host|asan|firmware) +\S", line) or re.match(r"^\d+ passed, \d+ failed", line):
            print("  " + line)
    for tree in TREES:
        rows = program_times(tree)
        if not rows:
            continue
        print(f"\n{tree}: program | CTest tests | seconds summed | longest")
        for program, (count, seconds, longest) in sorted(rows.items(), key=lambda item: -item[1][1]):
            print(f"  {program} | {count} | {seconds:.0f} | {longest:.0f}")
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
