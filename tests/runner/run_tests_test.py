#!/usr/bin/env python3
"""run-tests.py on a hand-made CTest tree: two test programs, one with a failing test.

    run_tests_test.py PATH_TO_RUN_TESTS_PY

Checks that a line is printed as each program starts, before the verdict, once per program
however many tests it holds, and that the verdict still counts every test; and that a suite
run in one process is counted by the cases of its GoogleTest report.
"""

import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

RUN_TESTS = None

# A test program: passes unless its argument is "fail".
PROGRAM = '#!/bin/sh\ntest "$1" != fail\n'


def make_tree(root):
    for name in ("alpha_tests", "beta_tests"):
        path = os.path.join(root, name)
        with open(path, "w") as out:
            out.write(PROGRAM)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    tests = [("Alpha.One", "alpha_tests", "pass"), ("Alpha.Two", "alpha_tests", "pass"),
             ("Alpha.Three", "alpha_tests", "pass"), ("Beta.Passes", "beta_tests", "pass"),
             ("Beta.Fails", "beta_tests", "fail")]
    with open(os.path.join(root, "CTestTestfile.cmake"), "w") as out:
        for name, program, argument in tests:
            out.write(f'add_test({name} "{os.path.join(root, program)}" "{argument}")\n')


# A suite's process as a GoogleTest program runs it: writes the report named by
# --gtest_output=xml:PATH from the case file given as $1 (nothing when that is "none"), then
# exits with $2.
SUITE_PROGRAM = """#!/bin/sh
for word in "$@"; do
  case "$word" in --gtest_output=xml:*) report="${word#--gtest_output=xml:}" ;; esac
done
test "$1" = none || cp "$1" "$report"
exit "$2"
"""

REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="4" name="AllTests">
  <testsuite name="Cases/Table" tests="4">
    <testcase name="Passes/0" status="run" result="completed" classname="Cases/Table" />
    <testcase name="Passes/1" status="run" result="completed" classname="Cases/Table" />
    <testcase name="NeedsAFile" status="run" result="skipped" classname="Cases/Table">
      <skipped message="t.cpp:9&#x0A;no such file here"><![CDATA[t.cpp:9
no such file here]]></skipped>
    </testcase>
    <testcase name="DISABLED_Later" status="notrun" result="suppressed" classname="Cases/Table" />
  </testsuite>
</testsuites>
"""

FAILING_REPORT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" name="AllTests">
  <testsuite name="Other" tests="2">
    <testcase name="Passes" status="run" result="completed" classname="Other" />
    <testcase name="Fails" status="run" result="completed" classname="Other">
      <failure message="t.cpp:20&#x0A;Expected 1, got 2"><![CDATA[t.cpp:20
Expected 1, got 2]]></failure>
    </testcase>
  </testsuite>
</testsuites>
"""


def make_suite_tree(root, runs):
    """A tree whose tests each run SUITE_PROGRAM: runs is (test name, report text or None, exit)."""
    program = os.path.join(root, "suite_tests")
    with open(program, "w") as out:
        out.write(SUITE_PROGRAM)
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
    os.makedirs(os.path.join(root, "reports"))
    with open(os.path.join(root, "CTestTestfile.cmake"), "w") as out:
        for number, (name, report, code) in enumerate(runs):
            cases = "none"
            if report is not None:
                cases = os.path.join(root, f"cases{number}.xml")
                with open(cases, "w") as text:
                    text.write(report)
            path = os.path.join(root, "reports", f"{number}.xml")
            out.write(f'add_test([=[{name}]=] "{program}" "{cases}" "{code}" "--gtest_output=xml:{path}")\n')


class RunTestsTest(unittest.TestCase):
    def run_tree(self, root):
        return subprocess.run([sys.executable, RUN_TESTS, "--jobs", "1", f"tree={root}"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_a_suite_counts_each_case_of_its_report(self):
        with tempfile.TemporaryDirectory() as root:
            make_suite_tree(root, [("Cases/Table", REPORT, 0), ("Other", FAILING_REPORT, 1)])
            run = self.run_tree(root)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertEqual(lines[-1], "3 passed, 1 failed, 1 skipped", run.stdout)
        self.assertIn("skipped: no such file here (1 tree)", lines)
        self.assertIn("--- FAILED tree: Other.Fails (last 40 lines)", lines)
        self.assertIn("Expected 1, got 2", lines)

    def test_a_process_that_fails_beyond_its_cases_is_one_failure_more(self):
        # A sanitizer's report at exit comes after the cases' report, which says they passed;
        # a crash leaves no report at all, and a report left from an earlier run must not
        # speak for it.
        with tempfile.TemporaryDirectory() as root:
            make_suite_tree(root, [("Cases/Table", REPORT, 1), ("Crashes", None, 134)])
            with open(os.path.join(root, "reports", "1.xml"), "w") as stale:
                stale.write(FAILING_REPORT.replace("<failure", "<ignored").replace("</failure>", "</ignored>"))
            run = self.run_tree(root)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertEqual(lines[-1], "2 passed, 2 failed, 1 skipped", run.stdout)
        self.assertIn("--- FAILED tree: Cases/Table (the process failed after its cases) (last 40 lines)", lines)
        self.assertIn("--- FAILED tree: Crashes (the process wrote no report) (last 40 lines)", lines)

    def test_prints_each_program_as_it_starts_then_one_verdict(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            run = subprocess.run([sys.executable, RUN_TESTS, "--jobs", "1", f"tree={root}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout)
        started = [line for line in lines if " started " in line]
        self.assertEqual(started, ["tree: alpha_tests started (3 test processes)",
                                   "tree: beta_tests started (2 test processes)"],
                         run.stdout)
        self.assertIn("--- FAILED tree: Beta.Fails", run.stdout)
        self.assertLess(lines.index(started[-1]), len(lines) - 1)
        self.assertEqual(lines[-1], "4 passed, 1 failed, 0 skipped")

    def test_a_build_runs_before_its_tests_and_a_failed_one_fails_the_verdict(self):
        with tempfile.TemporaryDirectory() as built, tempfile.TemporaryDirectory() as broken:
            make_tree(built)
            # The tests exist only once the build has run.
            listing = os.path.join(built, "CTestTestfile.cmake")
            os.rename(listing, listing + ".later")
            run = subprocess.run([sys.executable, RUN_TESTS, "--jobs", "1",
                                  "--build", f"built=mv '{listing}.later' '{listing}'", "--build", "broken=exit 3",
                                  f"built={built}", f"broken={broken}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertIn("broken    the build failed (exit 3); no test of it ran", lines)
        self.assertTrue(any(re.fullmatch(r"built +4 passed, 1 failed, 0 skipped, built in \d+ s, tests in \d+ s  \(log: .*\)",
                                         line) for line in lines), run.stdout)
        self.assertEqual(lines[-1], "4 passed, 1 failed, 0 skipped")

    def test_tests_after_another_build_wait_for_it(self):
        # The waiting tree's one test needs what the other's build writes, a second later.
        with tempfile.TemporaryDirectory() as waits, tempfile.TemporaryDirectory() as builds:
            marker = os.path.join(builds, "written")
            with open(os.path.join(waits, "CTestTestfile.cmake"), "w") as out:
                out.write(f'add_test(NeedsTheOtherBuild "test" "-e" "{marker}")\n')
            run = subprocess.run([sys.executable, RUN_TESTS, "--jobs", "1", "--build", "waits=true",
                                  "--build", f"builds=sleep 1 && touch '{marker}'", "--after", "waits=builds",
                                  f"waits={waits}", f"builds={builds}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        self.assertEqual(run.stdout.splitlines()[-1], "1 passed, 0 failed, 0 skipped", run.stdout)

    def test_a_failed_build_alone_fails_the_verdict(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            run = subprocess.run([sys.executable, RUN_TESTS, "--build", "tree=false", f"tree={root}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 1, run.stdout)
        self.assertNotIn(" started ", run.stdout)
        self.assertEqual(run.stdout.splitlines()[-1], "0 passed, 0 failed, 0 skipped")


if __name__ == "__main__":
    RUN_TESTS = sys.argv.pop(1)
    unittest.main()
