#!/usr/bin/env python3
"""Peak memory and time of the listings on the largest inputs of their kind.

    memory.py PEIM_RUN INPUT_MAKER DIR

INPUT_MAKER writes the inputs into DIR (once; they are kept for the next run). Each listing
runs once with its output sent to /dev/null; the table gives its wall time, its peak resident
memory (the kernel's max RSS) and that peak as a multiple of the input's size.
"""

import os
import subprocess
import sys
import time

RUNS = [
    ("fd-300k.fd", ["fd", "list", "--json"]),
    ("fd-300k.fd", ["fd", "list"]),
    ("fd-64mib.fd", ["fd", "list", "--json"]),
    ("fd-64mib.fd", ["fd", "list"]),
    ("damaged-1mib.fd", ["fd", "list"]),
    ("damaged-4mib.fd", ["fd", "list"]),
    ("damaged-16mib.fd", ["fd", "list"]),
    ("damaged-16mib.fd", ["fd", "list", "--json"]),
    ("depex-bad-16mib.fd", ["fd", "list"]),
    ("depex-bad-16mib.fd", ["fd", "list", "--json"]),
    ("depex-push-64mib.fd", ["fd", "list"]),
    ("depex-push-64mib.fd", ["fd", "list", "--json"]),
    ("fvh-64mib.fd", ["fd", "list"]),
    ("fvh-64mib.fd", ["fd", "list", "--json"]),
    ("vars-1m.bin", ["vars", "list", "--json"]),
    ("vars-1m.bin", ["vars", "list"]),
]


def run(peim_run, args, path):
    with open(os.devnull, "wb") as sink:
        started = time.monotonic()
        child = subprocess.Popen([peim_run] + args + [path], stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.monotonic() - started
        err = child.stderr.read().decode(errors="replace").strip()
        child.stderr.close()
    return os.waitstatus_to_exitcode(status), seconds, usage.ru_maxrss * 1024, err


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    peim_run, maker, directory = sys.argv[1:]
    os.makedirs(directory, exist_ok=True)
    if not all(os.path.exists(os.path.join(directory, name)) for name, _ in RUNS):
        print(f"writing the inputs into {directory} ...", flush=True)
        subprocess.run([maker, directory], check=True)
    print(f"{'input':<20}{'command':<20}{'size MB':>9}{'exit':>6}{'time s':>8}{'max RSS MB':>12}{'x input':>9}")
    for name, args in RUNS:
        path = os.path.join(directory, name)
        size = os.path.getsize(path)
        code, seconds, peak, err = run(peim_run, args, path)
        print(f"{name:<20}{' '.join(args):<20}{size / 1e6:>9.1f}{code:>6}{seconds:>8.2f}{peak / 1e6:>12.1f}"
              f"{peak / size:>9.1f}", flush=True)
        if code != 0 and "defect" not in err:
            print(f"  {err}")


if __name__ == "__main__":
    main()
