#!/usr/bin/env python3
"""Peak memory and time of the listings on the largest inputs of their kind.

    memory.py PEIM_RUN INPUT_MAKER DIR

INPUT_MAKER writes the inputs into DIR (once; they are kept for the next run). Each command
runs once with its output sent to /dev/null (FILE in its arguments stands for the input, given
last when it is not named; {dir} for DIR); the table gives its wall time, its peak resident
memory (the kernel's max RSS), that peak as a multiple of the input's size, and the size of the
map a --map run drew. The README promises at most nine times the input plus 10 MB.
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
    ("compression-16mib.fd", ["fd", "list"]),
    ("compression-16mib.fd", ["fd", "list", "--json"]),
    ("compression-64mib.fd", ["fd", "list"]),
    ("compression-64mib.fd", ["fd", "list", "--map", "{dir}/map.svg"]),
    ("compression-opaque-16mib.fd", ["fd", "list"]),
    ("crc32-16mib.fd", ["fd", "list"]),
    ("guid-opaque-16mib.fd", ["fd", "list"]),
    ("raw-64mib.fd", ["fd", "list"]),
    ("insert-64mib.fd", ["fd", "insert", "FILE", "--ffs", "{dir}/insert.ffs", "--out", "{dir}/inserted.fd"]),
    ("fd-64mib.fd", ["fd", "list", "--map", "{dir}/map.svg"]),
    ("vars-1m.bin", ["vars", "list", "--json"]),
    ("vars-1m.bin", ["vars", "list"]),
]


def arguments(args, path, directory):
    args = [arg.replace("{dir}", directory) for arg in args]
    return [path if arg == "FILE" else arg for arg in args] if "FILE" in args else args + [path]


def run(peim_run, args, path):
    with open(os.devnull, "wb") as sink:
        started = time.monotonic()
        child = subprocess.Popen([peim_run] + args, stdout=sink, stderr=subprocess.PIPE)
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
    if not all(os.path.exists(os.path.join(directory, name)) for name in [n for n, _ in RUNS] + ["insert.ffs"]):
        print(f"writing the inputs into {directory} ...", flush=True)
        subprocess.run([maker, directory], check=True)
    print(f"{'input':<29}{'command':<16}{'size MB':>9}{'exit':>6}{'time s':>8}{'max RSS MB':>12}{'x input':>9}"
          f"{'map MB':>8}")
    for name, args in RUNS:
        path = os.path.join(directory, name)
        size = os.path.getsize(path)
        map_path = os.path.join(directory, "map.svg")
        if os.path.exists(map_path):
            os.remove(map_path)
        code, seconds, peak, err = run(peim_run, arguments(args, path, directory), path)
        drawn = f"{os.path.getsize(map_path) / 1e6:>8.3f}" if os.path.exists(map_path) else ""
        command = " ".join(arg for arg in args[:3] if not arg.startswith("{") and arg != "FILE")
        print(f"{name:<29}{command:<16}{size / 1e6:>9.1f}{code:>6}{seconds:>8.2f}{peak / 1e6:>12.1f}"
              f"{peak / size:>9.1f}{drawn}", flush=True)
        if code != 0 and "defect" not in err:
            print(f"  {err}")


if __name__ == "__main__":
    main()
