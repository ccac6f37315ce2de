#!/usr/bin/env python3
"""The module's boot work in real firmware, in guest instructions, checked against its ceilings.

Boots `peim-run firmware` on the sample table and the default variables (with "SaSetup"
written) under QEMU's -icount shift=0, where the stand-in's time-stamp counts are instruction
counts. Two figures:
  patch callback: InstallPpi(silicon policy) with the gate open, less the same call in a boot
                  with the gate closed;
  conversion:     NotifyPpi(VariableStoreNotify), less a NotifyPpi whose callback returns at once.
The whole measurement runs twice and must give the same figures; each must be at or under its
line in the ceilings file. Exit status 1 otherwise.

usage: boot_work.py PEIM_RUN CEILINGS WORK_DIR
"""
import pathlib
import re
import subprocess
import sys

BOARD = ["--board-id", "4", "--board-sub-id", "96", "--power-on-delay", "200"]
COUNT = re.compile(r"PEIM-STANDIN COUNT (\S+) ([0-9A-F]{8})$")
DUMP = re.compile(r"PEIM-STANDIN BEGIN (\S+) ([0-9A-F]{8})$")


def boot(peim_run, work, name, table, gate_open):
    keep = work / name
    args = [peim_run, "firmware", "--vbt", str(table), *BOARD, "--keep", str(keep), "--cache", str(work / "cache"),
            "--count-instructions"]
    if not gate_open:
        args += ["--enable-b", "0"]
    done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"boot_work: {name}: peim-run firmware failed:\n{done.stderr}")
    counts, dumps = {}, {}
    for line in (keep / "debugcon.log").read_text(errors="replace").splitlines():
        if m := COUNT.search(line):
            counts[m[1]] = int(m[2], 16)
        elif m := DUMP.search(line):
            dumps[m[1]] = int(m[2], 16)
    return counts, dumps


def measure(peim_run, work, table, run):
    opened, dumps = boot(peim_run, work, f"run{run}-gate-open", table, True)
    closed, _ = boot(peim_run, work, f"run{run}-gate-closed", table, False)
    try:
        return {
            "patch_callback": opened["install-silicon-policy"] - closed["install-silicon-policy"],
            "store_conversion": opened["notify-variable-store"] - opened["notify-quick-callback"],
        }, {"patch_callback": dumps["TABLE"], "store_conversion": dumps["STORE"]}
    except KeyError as missing:
        sys.exit(f"boot_work: run {run}: the stand-in wrote no {missing}")


def read_ceilings(path):
    ceilings = {}
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if fields:
            ceilings[fields[0]] = int(fields[1])
    return ceilings


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    peim_run, ceilings_path, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    table = work / "sample.vbt"
    subprocess.run([peim_run, "sample-table", "--out", str(table)], check=True, stderr=subprocess.DEVNULL)
    ceilings = read_ceilings(ceilings_path)
    words = {"patch_callback": "table byte", "store_conversion": "converted store byte"}
    runs = []
    failed = False
    for run in (1, 2):
        figures, sizes = measure(peim_run, work, table, run)
        runs.append(figures)
        print(f"run {run}:")
        for name, value in figures.items():
            ceiling = ceilings.get(name)
            verdict = "no ceiling" if ceiling is None else "ok" if value <= ceiling else "OVER"
            failed |= verdict != "ok"
            print(f"  {name:17} {value:7} instructions, {value / sizes[name]:6.2f} per {words[name]} "
                  f"({sizes[name]} bytes); ceiling {ceiling} {verdict}")
    if runs[0] != runs[1]:
        print("the two runs differ: the counts are not instruction counts (is -icount in QEMU's arguments?)")
        failed = True
    unknown = set(ceilings) - set(words)
    if unknown:
        print(f"ceilings that name no figure: {', '.join(sorted(unknown))}")
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
