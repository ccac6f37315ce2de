#!/usr/bin/env python3
"""Checks a flash map against the listing of the image it draws.

usage: check_flash_map.py MAP.svg LISTING.json [EDIT.json]

MAP.svg must parse as XML, and its rectangles that carry a data-kind must be exactly those the
listing (`fd list --json` of the same image) implies: on the image strip, each volume that lies
in the image file and each gap; in the volumes' bands, each volume, file, pad file and non-empty
free space (of a volume whose header is sound), at the offset and size the listing gives. With
EDIT.json (the JSON report of the `fd insert`, `replace` or `remove` that wrote the image), the
rectangles marking changes must be the files it inserted and the place of the one it removed.
A run rectangle (data-kind "run") stands for data-count files from index data-file on: two or
more consecutive files, each narrower than a pixel at its band's scale, its offset the first's
and its size reaching the last's end. Prints each mismatch; exit 1.
"""

import json
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
PAD_TYPE = 0xF0


def number(text):
    return int(text, 0)


def volume_place(volume):
    """Where the map counts a volume's offsets from: the image file, or its decoded data."""
    location = volume["location"]
    if location["file_offset"] is not None:
        return "image", location["file_offset"]
    return "decoded", location["decoded_offset"]


def expected_rects(listing):
    rects = []
    for gap in listing["gaps"]:
        rects.append(("image", "gap", None, None, gap["offset"], gap["size"], "image"))
    for volume in listing["volumes"]:
        v = volume["index"]
        where, base = volume_place(volume)
        if volume["location"]["container"] == "image file":
            rects.append(("image", "volume", v, None, base, volume["length"], "image"))
        rects.append(("band", "volume", v, None, base, volume["length"], where))
        for index, file in enumerate(volume["files"]):
            kind = "pad" if file["type"] == PAD_TYPE else "file"
            rects.append(("band", kind, v, index, base + file["offset"], file["size"], where))
        free = volume["free"]
        if free is not None and free["size"] != 0 and volume["header_sound"]:
            rects.append(("band", "free", v, None, base + free["offset"], free["size"], where))
    return rects


def expected_changes(listing, edit):
    volume = listing["volumes"][edit["pei_volume"]["index"]]
    where, base = volume_place(volume)
    v = volume["index"]
    changes = []
    removed = edit["removed"]
    if removed is not None and not removed["replaced_in_place"]:
        changes.append(("removed", v, base + removed["offset"], removed["size"], where))
    word = "replaced" if removed is not None and edit["files"] else "inserted"
    for file in edit["files"]:
        changes.append((word, v, base + file["offset"], file["size"], where))
    # A pad file where it lies after the edit; one that is gone, where it lay.
    for pad in edit["pads"]:
        offset, size = (pad["offset"], pad["size"]) if pad["offset"] is not None else (
            pad["offset_before"], pad["size_before"])
        changes.append(("pad " + pad["change"], v, base + offset, size, where))
    return changes


def check_run(listing, band_widths, drawn, v, first, count, offset, size, where):
    """The faults of one run; appends the files it stands for to `drawn`."""
    what = f"run of volume {v} from file {first}"
    if v is None or first is None or count is None or not 0 <= v < len(listing["volumes"]):
        return [f"{what}: no volume, data-file or data-count the listing has"]
    volume = listing["volumes"][v]
    files = volume["files"][first:first + count]
    if count < 2 or len(files) != count:
        return [f"{what}: {count} files, not two or more of the volume's"]
    faults = []
    base = volume_place(volume)[1]
    if offset != base + files[0]["offset"] or size != files[-1]["offset"] + files[-1]["size"] - files[0]["offset"]:
        faults.append(f"{what}: offset {offset:#x} size {size:#x}, not the range of its files")
    scale = band_widths.get(v, 0) / volume["length"] if volume["length"] else 0
    for index, file in enumerate(files, first):
        if file["size"] * scale >= 1:
            faults.append(f"{what}: file {index} is a pixel wide or more, drawn in a run")
        kind = "pad" if file["type"] == PAD_TYPE else "file"
        drawn.append(("band", kind, v, index, base + file["offset"], file["size"], where))
    return faults


def optional_number(rect, name):
    value = rect.get(name)
    return None if value is None else number(value)


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = ET.parse(argv[1]).getroot()
    with open(argv[2], encoding="utf-8") as f:
        listing = json.load(f)
    edit = None
    if len(argv) == 4:
        with open(argv[3], encoding="utf-8") as f:
            edit = json.load(f)

    faults = []
    if root.tag != SVG + "svg":
        faults.append(f"the root element is {root.tag}, not svg")
    drawn = []
    changes = []
    runs = []
    band_widths = {}
    for rect in root.iter(SVG + "rect"):
        kind = rect.get("data-kind")
        if kind is None:
            continue
        if rect.get("data-offset") is None or rect.get("data-size") is None:
            faults.append(f"a {kind} rectangle without data-offset or data-size")
            continue
        offset = number(rect.get("data-offset"))
        size = number(rect.get("data-size"))
        where = rect.get("data-in")
        volume = optional_number(rect, "data-volume")
        if kind == "volume" and where == "decoded" and not rect.get("data-container"):
            faults.append(f"decoded volume {volume} names no container")
        if kind == "change":
            changes.append((rect.get("data-change"), volume, offset, size, where))
            continue
        row = "image" if rect.get("data-row") == "image" else "band"
        if kind == "run":
            runs.append((volume, optional_number(rect, "data-file"), optional_number(rect, "data-count"), offset, size,
                         where))
            continue
        if kind == "volume" and row == "band":
            band_widths[volume] = float(rect.get("width"))
        drawn.append((row, kind, volume, optional_number(rect, "data-file"), offset, size, where))

    def compare(what, got, want):
        for item in want:
            if item in got:
                got.remove(item)
            else:
                faults.append(f"{what} missing from the map: {item}")
        for item in got:
            faults.append(f"{what} in the map but not in the listing: {item}")

    for run in runs:
        faults.extend(check_run(listing, band_widths, drawn, *run))
    compare("rectangle", drawn, expected_rects(listing))
    compare("change", changes, expected_changes(listing, edit) if edit else [])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
