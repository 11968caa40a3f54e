#!/usr/bin/python3
"""The figures a hydrologist checks first, from the outputs of a run.

    /usr/bin/python3 figures.py [OUT]

- base-flow index at each gauge: QB / (QD + QI + QB) over the subbasins above
  it (QDSR, QISR, QBSR, what the surface routing hands to the channels), the
  sums of the run;
- the smallest daily mean discharge (m3/s) at each gauge in November;
- the median depth to the water table (m below the ground) of every month and
  the share of cells with the table less than 0.5 m deep, from
  gw_depth_YYYYMM.mit (gw_depth.py), and that share in the valleys, the
  lowest third of each subbasin's relief, and above them (the river and brook
  cells with their neighbours are 84 % of the cells: they tell nothing apart),
  and the valleys' part of the cells and of the shallow tables;
- the country's water standing on the surface at the end (pond and surface
  routing's storage, mm over the country);
- potential evapotranspiration of March and April (pet_YYYYMM.sum, country
  mean, mm).
A figure whose outputs are missing is left out.
"""
import glob
import os
import re
import sys
from datetime import timedelta

import numpy as np
from osgeo import gdal

from gauges import gauges, read_stat, subbasins

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))


def grid(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    a = band.ReadAsArray().astype(float)
    return np.where(a <= -9999.0, np.nan, a)


def main(out):
    rows = subbasins()
    names = {c: rows[c]["name"] for c in gauges(rows)}
    if all(os.path.exists(os.path.join(out, f)) for f in ("QDSR.stat", "QISR.stat", "QBSR.stat")):
        sums = {k: {c: np.sum(v) for c, v in read_stat(os.path.join(out, f"{k}SR.stat"))[2].items()}
                for k in ("QD", "QI", "QB")}
        for code, name in names.items():
            up = rows[code]["upstream"]
            part = {k: sum(sums[k][str(u)] * rows[u]["cells"] for u in up) for k in sums}
            total = sum(part.values())
            print("base-flow index %-40s %.2f (QD %.0f, QI %.0f, QB %.0f mm)" % (
                name, part["QB"] / total if total else float("nan"),
                *(part[k] / rows[code]["area"] for k in ("QD", "QI", "QB"))))
    routed = os.path.join(out, "Q_routed.stat")
    if os.path.exists(routed):
        _, times, values = read_stat(routed)
        for code, name in names.items():
            q = np.array(values[str(code)]) * rows[code]["area"] * 1e3 / 3600.0  # mm per hour -> m3/s
            days = {}
            for t, v in zip(times, q):
                stamp = t - timedelta(hours=1)  # the hour the row closes
                if stamp.month == 11:
                    days.setdefault(stamp.day, []).append(v)
            if days:
                print("smallest daily discharge in November %-22s %.2f m3/s" % (
                    name, min(np.mean(d) for d in days.values())))
    z = grid(os.path.join(HERE, "dem.asc"))
    zones = grid(os.path.join(HERE, "zones.asc"))
    height = np.full(z.shape, np.nan)  # within the subbasin's relief, 0 at its lowest cell, 1 at its highest
    for code in np.unique(zones[np.isfinite(zones)]):
        cells = zones == code
        low, high = np.nanmin(z[cells]), np.nanmax(z[cells])
        height[cells] = (z[cells] - low) / max(high - low, 1.0)
    valley = height < 1.0 / 3.0
    for path in sorted(glob.glob(os.path.join(out, "gw_depth_[0-9]*.mit"))):
        d = grid(path)
        ok = np.isfinite(d) & np.isfinite(z)
        shallow = ok & (d < 0.5)
        print("depth to the table %s: median %.2f m, < 0.5 m in %.0f %% of the cells "
              "(%.0f %% of the valley cells, %.0f %% elsewhere; the valleys hold %.0f %% of the cells, "
              "%.0f %% of the shallow tables)" % (
                  re.search(r"_([0-9]{6})\.mit$", path)[1], np.median(d[ok]), 100 * shallow.sum() / ok.sum(),
                  100 * (shallow & valley).sum() / max((ok & valley).sum(), 1),
                  100 * (shallow & ~valley).sum() / max((ok & ~valley).sum(), 1),
                  100 * (ok & valley).sum() / max(ok.sum(), 1),
                  100 * (shallow & valley).sum() / max(shallow.sum(), 1)))
    standing = [os.path.join(out, f) for f in ("ponding.asc", "surface_storage.asc")]
    if all(os.path.exists(p) for p in standing):
        water = sum(np.nan_to_num(grid(p)) for p in standing)
        print("water standing on the surface at the end: %.1f mm over the country (pond and surface storage)" %
              (np.sum(water[np.isfinite(z)]) / np.isfinite(z).sum()))
    spring = [p for p in glob.glob(os.path.join(out, "pet_[0-9]*.sum")) if re.search(r"_[0-9]{4}0[34]\.sum$", p)]
    if len(spring) == 2:
        print("potential evapotranspiration March + April: %.1f mm" % sum(np.nanmean(grid(p)) for p in spring))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
