#!/usr/bin/python3
"""Runoff of every subbasin for a routing-only run ("-mode:routing").

Writes the table a former run of the soil model would have left: the total
runoff per subbasin in mm per hourly step, in the layout of a zone statistics
file (header lines, then YY MM DD HH, one column per subbasin in code order
and the area-weighted total), from subbasins.txt of this folder.

Usage: make_runoff.py [subbasins.txt] [output] [start YYYY-MM-DD] [end YYYY-MM-DD]
Defaults: subbasins.txt, Qg_routing_only.stat, 2022-11-01, 2023-04-30 (the
period of run.ctl). Rows are stamped with hours 1..24 like the model steps.

The series is synthetic but shaped like winter runoff in Luxembourg, and the
same on every machine (numpy generator seeded with 26):
- base flow 0.02 mm/h, higher from December to March (wet soils), lowered
  by 1 % per 100 m of mean elevation above 300 m;
- rain events of a Poisson process (on average one in 60 hours), each with a
  depth drawn from a gamma distribution (shape 2, mean 8 mm), 35 % of it
  becoming runoff; every subbasin gets the event scaled by a factor of its
  own (0.7 .. 1.3, fixed per subbasin) and one hour later per 10 km2 of area;
- the runoff of an event leaves a subbasin as a linear storage whose time
  constant is its largest flow time (column max_h of subbasins.txt, at
  least 2 h).
"""
import sys
from datetime import date, timedelta

import numpy as np

SEED = 26
BASE = 0.02          # mm/h
WET_MONTHS = {12, 1, 2, 3}
EVENT_EVERY = 60.0   # h
EVENT_MEAN = 8.0     # mm
RUNOFF_SHARE = 0.35


def read_subbasins(path):
    rows = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("code"):
                continue
            parts = line.split()
            if len(parts) >= 4:
                rows.append((int(parts[0]), float(parts[1]), float(parts[2]), float(parts[3])))
    rows.sort()
    return rows


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "subbasins.txt"
    target = sys.argv[2] if len(sys.argv) > 2 else "Qg_routing_only.stat"
    first = date.fromisoformat(sys.argv[3] if len(sys.argv) > 3 else "2022-11-01")
    last = date.fromisoformat(sys.argv[4] if len(sys.argv) > 4 else "2023-04-30")
    subbasins = read_subbasins(source)
    codes = [s[0] for s in subbasins]
    area = np.array([s[1] for s in subbasins])            # km2 (1 km cells)
    elevation = np.array([s[2] for s in subbasins])
    constant = np.maximum(np.array([s[3] for s in subbasins]), 2.0)

    rng = np.random.default_rng(SEED)
    days = (last - first).days + 1
    hours = days * 24
    scale = rng.uniform(0.7, 1.3, len(codes))
    lag = (area / 10.0).astype(int)
    rain = np.zeros(hours + int(lag.max()) + 1)
    t = rng.exponential(EVENT_EVERY)
    while t < hours:
        rain[int(t)] += rng.gamma(2.0, EVENT_MEAN / 2.0)
        t += rng.exponential(EVENT_EVERY)

    recession = np.exp(-1.0 / constant)
    storage = np.zeros(len(codes))
    elevation_factor = 1.0 - 0.01 * np.maximum(elevation - 300.0, 0.0) / 100.0
    with open(target, "w") as out:
        out.write("YY\tMM\tDD\tHH\t" + "\t".join('"%d"' % c for c in codes) + "\ttot_average\n")
        out.write("total runoff [mm per time step] _submodel:unsatzon_model\n")
        out.write("--\t--\t--\t--\t" + "\t".join("%.7f" % (a / area.sum()) for a in area) + "\t1.0000\n")
        for h in range(hours):
            day = first + timedelta(days=h // 24)
            base = BASE * (1.6 if day.month in WET_MONTHS else 1.0) * elevation_factor
            inflow = RUNOFF_SHARE * scale * np.array([rain[max(h - l, 0)] for l in lag])
            storage = storage * recession + inflow
            q = base + storage * (1.0 - recession)
            total = float((q * area).sum() / area.sum())
            out.write("%d\t%d\t%d\t%d\t" % (day.year, day.month, day.day, h % 24 + 1) +
                      "\t".join("%.5f" % v for v in q) + "\t%.5f\n" % total)


main()
