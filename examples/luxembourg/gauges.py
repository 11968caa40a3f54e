"""The subbasins of subbasins.txt, their upstream areas and the named gauges,
and the reading of the model's statistics files (shared by the plots and
balance.py)."""
import os
from datetime import datetime, timedelta

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
CELL_KM2 = 1.0  # 1 km cells


def subbasins(path=os.path.join(HERE, "subbasins.txt")):
    """code -> {"cells", "down", "name", "area"}: area the upstream area (km2), the
    subbasin's own cells and those of every subbasin draining into it."""
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or line.startswith("code") or not line.strip():
                continue
            p = line.rstrip("\n").split("\t")
            rows[int(p[0])] = {"cells": int(p[1]), "down": int(p[6]),
                               "name": p[7] if len(p) > 7 and p[7] != "-" else ""}
    for code, row in rows.items():
        row["upstream"] = [c for c in rows if drains_into(rows, c, code)]
        row["area"] = CELL_KM2 * sum(rows[c]["cells"] for c in row["upstream"])
    return rows


def drains_into(rows, code, target):
    while code:
        if code == target:
            return True
        code = rows[code]["down"]
    return False


def gauges(rows):
    """The named subbasins, in code order."""
    return [c for c in sorted(rows) if rows[c]["name"]]


def upstream_mean(rows, values, code):
    """The mean of a statistics column over a gauge's upstream area: the subbasins
    above it weighted by their cells."""
    up = rows[code]["upstream"]
    return sum(np.array(values[str(u)]) * rows[u]["cells"] for u in up) / sum(rows[u]["cells"] for u in up)


def read_stat(path):
    """A statistics file: (quantity of its header, [datetime of each row], {column name: [values]}).
    A row's time is the end of its last step."""
    with open(path, encoding="latin-1") as f:
        header = [h.strip('"') for h in f.readline().rstrip("\n").split("\t")]
        title = f.readline().strip()
        f.readline()
        times, values = [], {h: [] for h in header[4:]}
        minutes = len(header) > 4 and header[4] in ("MI", "mm", "min")
        for line in f:
            parts = line.split()
            if len(parts) < len(header):
                continue
            y, m, d, h = (int(x) for x in parts[:4])
            times.append(datetime(y, m, d) + timedelta(hours=h))
            for name, value in zip(header[4:], parts[4:]):
                values[name].append(float(value))
    if minutes:
        values.pop(header[4])
    return title, times, values
