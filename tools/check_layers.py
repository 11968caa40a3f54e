#!/usr/bin/env python3
"""Fails when a file of a library includes a header of a higher layer.

Layers, lowest first; folders on one line share a layer. Tests,
benchmarks and fuzz targets stand above all of them and are not checked.
"""
import pathlib
import re
import sys

LAYERS = [
    ["core"],
    ["gridio"],
    ["framework"],
    ["tables"],
    ["setup"],
    ["meteo", "radiation_et", "snow", "unsatzon", "routing", "processes"],
    ["app/shell"],
    ["app", "topmodel"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
# Longest first, so a nested folder is not taken for its parent.
FOLDERS = sorted(RANK, key=len, reverse=True)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    for folder in FOLDERS:
        if path.startswith(folder + "/") and "/" not in path[len(folder) + 1:]:
            return folder
    return None


def main(top):
    top = pathlib.Path(top)
    problems = []
    for file in sorted(top.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        relative = file.relative_to(top).as_posix()
        own = folder_of(relative)
        if own is None:
            continue
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            other = folder_of(included)
            if other is not None and RANK[other] > RANK[own]:
                problems.append(f"{relative}: includes {included} from the higher layer of {other}/")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layers (lowest first): "
              + " < ".join("/".join(folders) for folders in LAYERS))
        return 1
    print("every include points to the own or a lower layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1]))
