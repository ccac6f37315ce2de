"""`make install-files` with prefixes the shell would misread unquoted: every file lands under
DESTDIR/PREFIX exactly as spelled, and the programs are stripped. The build it copies from is
a stand-in: a program with its symbols (the built peim-pack) and small firmware files."""

import os
import shutil
import subprocess
import sys
import tempfile

FIRMWARE_FILES = ["DisplayPatchPei.efi", "DisplayPatchPei.map", "DisplayPatchPei.te", "DisplayPatchPei.ffs",
                  "DisplayPatchPei.te.ffs", "DisplayPatchPei.debug.efi", "DisplayPatchPei.debug.map",
                  "DisplayPatchPeiStandIn.ffs", "DisplayPatchPeiWatch.ffs"]
PROGRAMS = ["peim-run", "peim-pack"]

# name, PREFIX
PREFIXES = [
    ("double quote", '/x"y'),
    ("single quote and space", "/opt/it's here"),
    ("command substitution", "/p`false`q"),
    ("semicolon", "/a;touch b"),
]


def has_symbols(path):
    sections = subprocess.run(["readelf", "-S", "-W", path], check=True, capture_output=True, text=True).stdout
    return ".symtab" in sections


def main():
    source, program = sys.argv[1], sys.argv[2]
    if not has_symbols(program):
        print(f"{program} has no symbol table to strip: the strip check would prove nothing")
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        build = os.path.join(scratch, "build")
        os.makedirs(os.path.join(build, "bin"))
        os.makedirs(os.path.join(build, "firmware"))
        for name in PROGRAMS:
            shutil.copy(program, os.path.join(build, "bin", name))
        for name in FIRMWARE_FILES:
            with open(os.path.join(build, "firmware", name), "wb") as out:
                out.write(name.encode())
        for index, (what, prefix) in enumerate(PREFIXES):
            destdir = os.path.join(scratch, f"dest{index}")
            ran = subprocess.run(["make", "--no-print-directory", "-C", source, "install-files", f"BUILD={build}",
                                  f"PREFIX={prefix}", f"DESTDIR={destdir}"], capture_output=True, text=True)
            if ran.returncode != 0:
                failures.append(f"{what}: make exit {ran.returncode}: {ran.stderr.strip()}")
                continue
            root = destdir + prefix
            for name in PROGRAMS:
                path = os.path.join(root, "bin", name)
                if not os.path.isfile(path):
                    failures.append(f"{what}: {path} missing")
                elif has_symbols(path):
                    failures.append(f"{what}: {path} not stripped")
            for name in FIRMWARE_FILES:
                path = os.path.join(root, "share", "displaypatchpei", name)
                if not os.path.isfile(path) or open(path, "rb").read() != name.encode():
                    failures.append(f"{what}: {path} missing or not the built file")
            # Nothing the prefix's words could have made anywhere else.
            made = sorted(os.listdir(destdir))
            if made != [prefix.split("/")[1]]:
                failures.append(f"{what}: DESTDIR holds {made}")
        if os.path.exists(os.path.join(source, "b")):
            failures.append("a file 'b' appeared in the source tree")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
