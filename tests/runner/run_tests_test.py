#!/usr/bin/env python3
"""run-tests.py on a hand-made CTest tree: two test programs, one with a failing test.

    run_tests_test.py PATH_TO_RUN_TESTS_PY

Checks that a line is printed as each program starts, before the verdict, once per program
however many tests it holds, and that the verdict still counts every test.
"""

import os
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


class RunTestsTest(unittest.TestCase):
    def test_prints_each_program_as_it_starts_then_one_verdict(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            run = subprocess.run([sys.executable, RUN_TESTS, "--jobs", "1", f"tree={root}"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = run.stdout.splitlines()
        self.assertEqual(run.returncode, 1, run.stdout)
        started = [line for line in lines if " started " in line]
        self.assertEqual(started, ["tree: alpha_tests started (3 tests)", "tree: beta_tests started (2 tests)"],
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
        self.assertEqual(lines[-1], "4 passed, 1 failed, 0 skipped")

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
