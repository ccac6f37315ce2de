#!/usr/bin/env python3
"""gtest-suites.cmake on a stand-in program's listing: one CTest test a suite, one a case for the
suites named apart, each with its report path and the properties given.

    gtest_suites_test.py PATH_TO_GTEST_SUITES_CMAKE
"""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# What --gtest_list_tests prints, comments with brackets and semicolons included.
LISTING = """Running main() from gtest_main.cc
Checksum.
  Empty
  OneByte
Checksums.
  Sum
Cases/Slow.
  Reads/Big  # GetParam() = [1;2]
  Reads/Small  # GetParam() = "a;b]"
Typed/0.  # TypeParam = std::vector<int>
  Works
"""


def make_tree(root, listing, apart, properties):
    program = os.path.join(root, "area_tests")
    with open(program, "w") as out:
        out.write("#!/bin/sh\ncat <<'END'\n" + listing + "END\n")
    os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
    with open(os.path.join(root, "CTestTestfile.cmake"), "w") as out:
        out.write(f"""set(PROGRAM [==[{program}]==])
set(TARGET area_tests)
set(LIST_FILE [==[{root}/area_tests_suites.cmake]==])
set(REPORTS [==[{root}/reports]==])
set(APART [==[{apart}]==])
set(PROPERTIES [==[{properties}]==])
include([==[{SCRIPT}]==])
""")
    return program


def registered(root):
    listing = subprocess.run(["ctest", "--test-dir", root, "--show-only=json-v1"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    if listing.returncode != 0:
        raise AssertionError(listing.stderr)
    return json.loads(listing.stdout)["tests"]


class GtestSuitesTest(unittest.TestCase):
    def test_a_test_a_suite_and_a_case_apart(self):
        with tempfile.TemporaryDirectory() as root:
            program = make_tree(root, LISTING, "Cases/Slow", "LABELS;slow")
            tests = registered(root)
            self.assertTrue(os.path.isdir(os.path.join(root, "reports")))
        names = [test["name"] for test in tests]
        self.assertEqual(names, ["Checksum", "Checksums", "Cases/Slow.Reads/Big", "Cases/Slow.Reads/Small", "Typed/0"])
        filters = [test["command"][1] for test in tests]
        self.assertEqual(filters, ["--gtest_filter=Checksum.*", "--gtest_filter=Checksums.*",
                                   "--gtest_filter=Cases/Slow.Reads/Big", "--gtest_filter=Cases/Slow.Reads/Small",
                                   "--gtest_filter=Typed/0.*"])
        reports = {test["command"][2] for test in tests}
        self.assertEqual(len(reports), len(tests))
        self.assertTrue(all(report.startswith(f"--gtest_output=xml:{root}/reports/") for report in reports))
        self.assertTrue(all(test["command"][0] == program for test in tests))
        for test in tests:
            labels = [p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"]
            self.assertEqual(labels, [["slow"]], test["name"])
        # The cases apart start first: CTest has no times of its own on a fresh tree.
        costs = {test["name"]: next((float(p["value"]) for p in test.get("properties", []) if p["name"] == "COST"), 0)
                 for test in tests}
        self.assertEqual({name for name, cost in costs.items() if cost > 0}, {"Cases/Slow.Reads/Big", "Cases/Slow.Reads/Small"})

    def test_the_listing_is_read_again_only_when_the_program_or_the_settings_change(self):
        with tempfile.TemporaryDirectory() as root:
            program = make_tree(root, LISTING, "", "")
            self.assertEqual(len(registered(root)), 4)
            make_tree(root, "Only.\n  One\n", "", "")
            list_file = os.path.join(root, "area_tests_suites.cmake")
            later = os.stat(program).st_mtime + 10
            os.utime(list_file, (later, later))
            self.assertEqual(len(registered(root)), 4)
            os.utime(program, (later + 10, later + 10))
            self.assertEqual([test["name"] for test in registered(root)], ["Only"])
            # Other settings make a new list, however old the program.
            make_tree(root, LISTING, "Cases/Slow", "")
            os.utime(program, (later - 100, later - 100))
            self.assertEqual(len(registered(root)), 5)

    def test_a_program_not_built_is_a_failing_test_that_names_it(self):
        with tempfile.TemporaryDirectory() as root:
            program = make_tree(root, LISTING, "", "")
            os.remove(program)
            tests = registered(root)
        self.assertEqual([test["name"] for test in tests], ["area_tests_NOT_BUILT"])


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
