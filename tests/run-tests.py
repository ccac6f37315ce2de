#!/usr/bin/env python3
"""Runs CTest in each build configuration and ends with one verdict over all of them.

    run-tests.py [--jobs N] [--label L] [--build NAME=COMMAND ...] [--after NAME=OTHER ...]
                 NAME=BUILD_DIR [NAME=BUILD_DIR ...]

The configurations run side by side, each given N jobs: a configuration with a --build command
runs it first (a shell command, so that one tree's build overlaps another's tests), and its
tests only when that succeeds; with --after NAME=OTHER, NAME's tests also wait for OTHER's
build to end (the sanitizer tree's image tests read what the host build's IA-32 image tree
writes). A configuration whose tree registers no tests (the IA-32 image tree) is reported as
built.
A line is printed as each test program starts (the first of its tests, by CTest's own
"Start" line), so that a long run shows where it is. Each configuration's full CTest output is
kept in BUILD_DIR/Testing/run-tests.log; only failing tests are shown here, with the tail of
their output. A CTest test that runs a GoogleTest program for a whole suite (one that passes
--gtest_output=xml:PATH) is counted by the cases in its report, each case named; a suite whose
process failed without a failed case in its report (it crashed, or a sanitizer spoke at exit)
counts as one failure more. Each configuration's line gives the wall time of its build and of
its tests, which overlap the other configurations'. The last line reads "N passed, M failed, K skipped"; the reasons
for skips stand on one line above it.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

TAIL_LINES = 40

# CTest's line as a test starts: "      Start  12: Suite.Case".
START_LINE = re.compile(r"^\s*Start\s+\d+: (.+?)\s*$")

REPORT_OPTION = "--gtest_output=xml:"

# Commands that run a program of ours rather than being one.
LAUNCHERS = {"python3", "python", "sh", "bash", "env", "cmake"}


def program_of(command):
    """The name of the test program a CTest command runs."""
    for word in command:
        name = os.path.basename(word)
        if re.sub(r"[\d.]+$", "", name) not in LAUNCHERS:
            return name
    return os.path.basename(command[0]) if command else "?"


def report_of(command):
    """Where a GoogleTest program writes its XML report, if the command asks for one."""
    for word in command:
        if word.startswith(REPORT_OPTION):
            return word[len(REPORT_OPTION):]
    return None


def test_programs(build_dir, label):
    """Each test's program, how many CTest tests each program holds, and each test's report."""
    command = ["ctest", "--test-dir", build_dir, "--show-only=json-v1"] + (["-L", label] if label else [])
    listing = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    programs = {}
    counts = {}
    reports = {}
    if listing.returncode != 0:
        return programs, counts, reports
    for test in json.loads(listing.stdout).get("tests", []):
        program = program_of(test.get("command") or [])
        programs[test["name"]] = program
        counts[program] = counts.get(program, 0) + 1
        report = report_of(test.get("command") or [])
        if report:
            reports[test["name"]] = report
    return programs, counts, reports


def run_ctest(name, build_dir, jobs, label):
    testing = os.path.join(build_dir, "Testing")
    os.makedirs(testing, exist_ok=True)
    junit = os.path.join(testing, "run-tests.xml")
    log = os.path.join(testing, "run-tests.log")
    if os.path.exists(junit):
        os.remove(junit)
    programs, counts, reports = test_programs(build_dir, label)
    # A report left by an earlier run would speak for a process that died before writing one.
    for report in reports.values():
        if os.path.exists(report):
            os.remove(report)
    command = ["ctest", "--test-dir", build_dir, "-j", str(jobs), "--output-junit", os.path.abspath(junit)]
    if label:
        command += ["-L", label]
    started = set()
    with open(log, "w") as out:
        ctest = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace")
        for line in ctest.stdout:
            out.write(line)
            match = START_LINE.match(line)
            if not match:
                continue
            program = programs.get(match.group(1), match.group(1))
            if program not in started:
                started.add(program)
                tests = counts.get(program, 1)
                print(f"{name}: {program} started ({tests} test process{'es' if tests != 1 else ''})", flush=True)
        code = ctest.wait()
    if not os.path.exists(junit):
        return None, log, code, reports
    return ElementTree.parse(junit).getroot(), log, code, reports


def skip_reason(case):
    """The line GoogleTest prints after "Skipped", or CTest's own message."""
    output = case.findtext("system-out") or ""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            return lines[i + 1].strip()
    skipped = case.find("skipped")
    return skipped.get("message", "") if skipped is not None else ""


def report_cases(path):
    """(name, "passed" | "skipped" | "failed", skip reason or failure text) for each case that
    ran, from a GoogleTest XML report; None when the report is missing or cut short."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    cases = []
    for case in root.iter("testcase"):
        if case.get("status") != "run":
            continue
        name = f"{case.get('classname')}.{case.get('name')}"
        failures = case.findall("failure")
        if failures:
            cases.append((name, "failed", "\n".join(failure.text or failure.get("message", "") for failure in failures)))
        elif case.get("result") == "skipped":
            # The message is "file:line" and the reason on the lines after it.
            reason = case.find("skipped")
            message = reason.get("message", "") if reason is not None else ""
            cases.append((name, "skipped", " ".join(message.splitlines()[1:]).strip()))
        else:
            cases.append((name, "passed", ""))
    return cases


def short_name(case):
    return case.get("name", "").split("  #")[0]


def spent(times):
    """", built in B s, tests in T s" from a configuration's wall times, as far as they are known."""
    if not times:
        return ""
    build, *tests = times
    parts = ([f"built in {build:.0f} s"] if build is not None else []) + [f"tests in {t:.0f} s" for t in tests]
    return ", " + ", ".join(parts) if parts else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--label", help="run only the tests with this CTest label")
    parser.add_argument("configurations", nargs="+", metavar="NAME=BUILD_DIR")
    parser.add_argument("--build", action="append", default=[], metavar="NAME=COMMAND",
                        help="a shell command that builds the configuration NAME before its tests run")
    parser.add_argument("--after", action="append", default=[], metavar="NAME=OTHER",
                        help="NAME's tests start only once OTHER's build has ended")
    options = parser.parse_args()
    builds = dict(item.partition("=")[::2] for item in options.build)
    after = {}
    for item in options.after:
        name, other = item.partition("=")[::2]
        after.setdefault(name, []).append(other)

    configurations = [item.partition("=")[::2] for item in options.configurations]
    outcomes = {}
    took = {}  # wall seconds of each configuration's build (None when it had none), then its tests

    built = {name: threading.Event() for name, _ in configurations}

    def build_and_run(name, build_dir):
        try:
            build_and_run_tests(name, build_dir)
        except Exception as error:  # a thread's exception would otherwise vanish from the verdict
            outcomes[name] = ("error", error)
        finally:
            built[name].set()

    def build_and_run_tests(name, build_dir):
        started = time.monotonic()
        if name in builds:
            code = subprocess.run(builds[name], shell=True).returncode
            if code != 0:
                outcomes[name] = ("build", code)
                return
            took[name] = [time.monotonic() - started]
        built[name].set()
        for other in after.get(name, []):
            if other in built:
                built[other].wait()
        if os.path.exists(os.path.join(build_dir, "CTestTestfile.cmake")):
            print(f"{name}: running the tests of {build_dir} ...", flush=True)
            tests_started = time.monotonic()
            outcomes[name] = ("ran", run_ctest(name, build_dir, options.jobs, options.label))
            took.setdefault(name, [None]).append(time.monotonic() - tests_started)

    threads = [threading.Thread(target=build_and_run, args=configuration) for configuration in configurations]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    totals = {"passed": 0, "failed": 0, "skipped": 0}
    lines = []
    reasons = {}
    broken = False
    for name, build_dir in configurations:
        kind, outcome = outcomes.get(name, (None, None))
        if kind == "build":
            lines.append(f"{name:<9} the build failed (exit {outcome}); no test of it ran")
            broken = True
            continue
        if kind == "error":
            lines.append(f"{name:<9} could not run its tests: {outcome}")
            broken = True
            continue
        if kind is None:
            lines.append(f"{name:<9} built; it registers no tests of its own{spent(took.get(name))}")
            continue
        suite, log, code, reports = outcome
        if suite is None:
            lines.append(f"{name:<9} CTest did not run (exit {code}); see {log}")
            broken = True
            continue
        counts = {"passed": 0, "failed": 0, "skipped": 0}

        def skipped(reason):
            counts["skipped"] += 1
            per_config = reasons.setdefault(reason or "no reason given", {})
            per_config[name] = per_config.get(name, 0) + 1

        def failed(what, output):
            counts["failed"] += 1
            print(f"\n--- FAILED {name}: {what} (last {TAIL_LINES} lines)")
            print("\n".join(output.splitlines()[-TAIL_LINES:]))

        for case in suite.iter("testcase"):
            status = case.get("status")
            report = reports.get(case.get("name"))
            if report:
                cases = report_cases(report)
                ran = cases or []
                for case_name, outcome, text in ran:
                    if outcome == "passed":
                        counts["passed"] += 1
                    elif outcome == "skipped":
                        skipped(text)
                    else:
                        failed(case_name, text)
                if status != "run" and not any(outcome == "failed" for _, outcome, _ in ran):
                    what = "the process wrote no report" if cases is None else "the process failed after its cases"
                    failed(f"{short_name(case)} ({what})", case.findtext("system-out") or "")
            elif status == "run":
                counts["passed"] += 1
            elif status == "notrun" and case.find("skipped") is not None:
                skipped(skip_reason(case))
            else:
                failed(short_name(case), case.findtext("system-out") or "")
        if code != 0 and counts["failed"] == 0:
            broken = True
            lines.append(f"{name:<9} CTest exited {code} with no failed test; see {log}")
        for key in totals:
            totals[key] += counts[key]
        lines.append(f"{name:<9} {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped"
                     f"{spent(took.get(name))}  (log: {log})")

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
