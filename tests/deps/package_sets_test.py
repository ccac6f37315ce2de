#!/usr/bin/env python3
"""tools/install-deps.sh's two sets, and the Makefile targets that install them: `make run`
installs the small set, whose packages configure the host tree for peim-run alone; every other
target, `make test` first, installs them all. Nothing is installed: the script only lists, make
only prints (`-n`), and CMake configures a scratch tree.

    package_sets_test.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

# Only `make test` needs these; the first two alone are about 400 MiB.
TEST_ONLY = ["qemu-efi-aarch64", "qemu-efi-arm", "gdb", "libgtest-dev", "qemu-system-x86", "clang", "uefitool-cli"]


def listed(name):
    result = subprocess.run([os.path.join(SOURCE, "tools", "install-deps.sh"), "--list", name],
                            capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


def sets_installed(target, build):
    """The sets `make -n TARGET` would install, in order."""
    printed = subprocess.run(["make", "-n", "--no-print-directory", "-C", SOURCE, target, f"BUILD={build}"],
                             capture_output=True, text=True, check=True).stdout
    return re.findall(r"install-deps\.sh (\w+)", printed), printed


class PackageSetsTest(unittest.TestCase):
    def test_the_tool_set_is_part_of_all_without_the_test_packages(self):
        code, tool = listed("tool")
        self.assertEqual(code, 0)
        code, everything = listed("all")
        self.assertEqual(code, 0)
        self.assertEqual(len(set(everything)), len(everything), "a package listed twice")
        self.assertLess(set(tool), set(everything))
        for package in TEST_ONLY:
            self.assertNotIn(package, tool)
            self.assertIn(package, everything)

    def test_an_unknown_set_is_a_usage_error(self):
        for args in (["bogus"], ["--list"], ["--list", "bogus"], ["tool", "all"]):
            result = subprocess.run([os.path.join(SOURCE, "tools", "install-deps.sh"), *args],
                                    capture_output=True, text=True)
            self.assertEqual((result.returncode, result.stdout), (2, ""), args)
            self.assertIn("usage:", result.stderr)

    def test_each_target_installs_its_set(self):
        # name, the sets installed: only `tool` for what builds peim-run alone
        cases = [("run", ["tool"]), ("tool", ["tool"])]
        with tempfile.TemporaryDirectory() as build:
            for target, expected in cases:
                got, _ = sets_installed(target, build)
                self.assertEqual(got, expected, target)
            for target in ("host", "firmware", "asan", "asan-tests", "e2e", "bench", "bench-memory", "install"):
                got, _ = sets_installed(target, build)
                self.assertIn("all", got, target)
            # `make -n test` would run the tests' runner: its rule is read instead.
            database = subprocess.run(["make", "-pRrq", "-C", SOURCE, f"BUILD={build}", "no-such-target"],
                                      capture_output=True, text=True).stdout
            self.assertRegex(database, r"(?m)^test: deps$")
            self.assertRegex(database, r"(?m)^deps:\n(#.*\n)*\t@\./tools/install-deps\.sh all$")

    def test_make_run_configures_the_programs_alone_and_host_the_tests(self):
        with tempfile.TemporaryDirectory() as build:
            _, printed = sets_installed("run", build)
            self.assertIn("-DPEIM_TESTS=OFF", printed)
            _, printed = sets_installed("host", build)
            self.assertIn("-DPEIM_TESTS=ON", printed)

    def test_the_programs_configure_without_the_test_packages(self):
        # A REQUIRED find_package of a package CMake is told to leave out fails the configure:
        # so the tree `make run` configures asks for none of the tests' packages.
        left_out = ["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]
        with tempfile.TemporaryDirectory() as build:
            alone = subprocess.run(["cmake", "-S", SOURCE, "-B", os.path.join(build, "alone"), "-DPEIM_TESTS=OFF",
                                    *left_out], capture_output=True, text=True)
            self.assertEqual(alone.returncode, 0, alone.stderr)
            # The same tree again (its compiler checks kept), now with its tests.
            tests = subprocess.run(["cmake", "-S", SOURCE, "-B", os.path.join(build, "alone"), "-DPEIM_TESTS=ON",
                                    *left_out], capture_output=True, text=True)
            self.assertNotEqual(tests.returncode, 0, "leaving GoogleTest out fails no configure: the check proves nothing")


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
