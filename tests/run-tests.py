#!/usr/bin/env python3
"""Runs CTest in each build configuration and ends with one verdict over all of them.

    run-tests.py [--jobs N] [--label L] NAME=BUILD_DIR [NAME=BUILD_DIR ...]

A configuration whose tree registers no tests (the IA-32 image tree) is reported as built.
Each configuration's full CTest output is kept in BUILD_DIR/Testing/run-tests.log; only failing
tests are shown here, with the tail of their output. The last line reads
"N passed, M failed, K skipped"; the reasons for skips stand on one line above it.
"""

import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

TAIL_LINES = 40


def run_ctest(build_dir, jobs, label):
    testing = os.path.join(build_dir, "Testing")
    os.makedirs(testing, exist_ok=True)
    junit = os.path.join(testing, "run-tests.xml")
    log = os.path.join(testing, "run-tests.log")
    if os.path.exists(junit):
        os.remove(junit)
    command = ["ctest", "--test-dir", build_dir, "-j", str(jobs), "--output-junit", os.path.abspath(junit)]
    if label:
        command += ["-L", label]
    with open(log, "w") as out:
        code = subprocess.call(command, stdout=out, stderr=subprocess.STDOUT)
    if not os.path.exists(junit):
        return None, log, code
    return ElementTree.parse(junit).getroot(), log, code


def skip_reason(case):
    """The line GoogleTest prints after "Skipped", or CTest's own message."""
    output = case.findtext("system-out") or ""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1].strip()
    skipped = case.find("skipped")
    return skipped.get("message", "") if skipped is not None else ""


def short_name(case):
    return case.get("name", "").split("  #")[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--label", help="run only the tests with this CTest label")
    parser.add_argument("configurations", nargs="+", metavar="NAME=BUILD_DIR")
    options = parser.parse_args()

    totals = {"passed": 0, "failed": 0, "skipped": 0}
    lines = []
    reasons = {}
    broken = False
    for item in options.configurations:
        name, _, build_dir = item.partition("=")
        if not os.path.exists(os.path.join(build_dir, "CTestTestfile.cmake")):
            lines.append(f"{name:<9} built; it registers no tests of its own")
            continue
        print(f"{name}: running the tests of {build_dir} ...", flush=True)
        suite, log, code = run_ctest(build_dir, options.jobs, options.label)
        if suite is None:
            lines.append(f"{name:<9} CTest did not run (exit {code}); see {log}")
            broken = True
            continue
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for case in suite.iter("testcase"):
            status = case.get("status")
            if status == "run":
                counts["passed"] += 1
            elif status == "notrun" and case.find("skipped") is not None:
                counts["skipped"] += 1
                per_config = reasons.setdefault(skip_reason(case) or "no reason given", {})
                per_config[name] = per_config.get(name, 0) + 1
            else:
                counts["failed"] += 1
                output = (case.findtext("system-out") or "").splitlines()
                print(f"\n--- FAILED {name}: {short_name(case)} (last {TAIL_LINES} lines)")
                print("\n".join(output[-TAIL_LINES:]))
        if code != 0 and counts["failed"] == 0:
            broken = True
            lines.append(f"{name:<9} CTest exited {code} with no failed test; see {log}")
        for key in totals:
            totals[key] += counts[key]
        lines.append(f"{name:<9} {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped"
                     f"  (log: {log})")

    print()
    for line in lines:
        print(line)
    if reasons:
        parts = []
        for reason, per_config in reasons.items():
            where = ", ".join(f"{count} {config}" for config, count in per_config.items())
            parts.append(f"{reason} ({where})")
        print("skipped: " + "; ".join(parts))
    print(f"{totals['passed']} passed, {totals['failed']} failed, {totals['skipped']} skipped")
    return 1 if totals["failed"] or broken else 0


if __name__ == "__main__":
    sys.exit(main())
