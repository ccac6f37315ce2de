#!/usr/bin/env python3
"""tools/format.sh on a small git tree: --check names the file that differs and fails, passes
on formatted files and leaves them alone; without --check it formats the tracked files only.

    format_script_test.py PATH_TO_FORMAT_SH PATH_TO_CLANG_FORMAT_CONFIG
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
CONFIG = None

FORMATTED = "int Sum(int a, int b) { return a + b; }\n"
UNFORMATTED = "int  Sum( int a,int b ){return a+b;}\n"


def make_tree(root, files):
    os.makedirs(os.path.join(root, "tools"))
    shutil.copy(SCRIPT, os.path.join(root, "tools", "format.sh"))
    shutil.copy(CONFIG, os.path.join(root, ".clang-format"))
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
        with open(os.path.join(root, name), "w") as out:
            out.write(text)
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "."], check=True)


def read(root, name):
    with open(os.path.join(root, name)) as text:
        return text.read()


def run(root, *args):
    return subprocess.run([os.path.join(root, "tools", "format.sh"), *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


class FormatScriptTest(unittest.TestCase):
    def test_check_names_each_file_that_differs_and_fails(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"a/good.cpp": FORMATTED, "a/bad.h": UNFORMATTED, "b/bad.cpp": UNFORMATTED})
            result = run(root, "--check")
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertEqual(sorted(result.stdout.splitlines()),
                             ["a/bad.h: differs from its formatted form; `make format` formats it",
                              "b/bad.cpp: differs from its formatted form; `make format` formats it"])
            self.assertEqual(read(root, "a/bad.h"), UNFORMATTED, "the check changes nothing")

    def test_check_passes_on_formatted_files(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"good.cpp": FORMATTED, "good.h": FORMATTED})
            result = run(root, "--check")
            self.assertEqual((result.returncode, result.stdout), (0, ""))

    def test_format_rewrites_tracked_sources_only(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, {"bad.cpp": UNFORMATTED})
            with open(os.path.join(root, "untracked.cpp"), "w") as out:
                out.write(UNFORMATTED)
            result = run(root)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(read(root, "bad.cpp"), FORMATTED)
            self.assertEqual(read(root, "untracked.cpp"), UNFORMATTED)
            self.assertEqual(run(root, "--check").returncode, 0)


if __name__ == "__main__":
    CONFIG = sys.argv.pop(2)
    SCRIPT = sys.argv.pop(1)
    unittest.main()
