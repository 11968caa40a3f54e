#!/usr/bin/python3
"""Pictures of the TOPMODEL run in out_topmodel/ (python3-matplotlib):

- saturated_area.png: the saturated share of every cell at the end of the run
  (ssp.asc; 1 where the saturation deficit is gone, below 0 the deficit left
  in units of the saturation limit) and the monthly mean share (ssp_*.mit);
- runoff_components.png: daily direct runoff, interflow and base flow (with
  the delayed base flow) of the catchment and of three subbasins, in mm;

and prints the half-year's sums of the catchment.

The statistics hold QD, QI + QB + QBB and QB + QBB: interflow is the
difference of the last two. The soil model enters each subbasin into them
with weight 1, so their tot_average is the plain mean of the subbasins; the
catchment here weights each subbasin by its share of the area (the third line
of every statistic).
"""
import glob
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

OUT = "out_topmodel"


def read_grid(path):
    with open(path) as f:
        header = {}
        for _ in range(6):
            key, value = f.readline().split()
            header[key.lower()] = float(value)
        cells = np.loadtxt(f)
    return np.ma.masked_equal(cells, header["nodata_value"])


def read_statistic(path):
    """Days, subbasin codes, their shares of the area, and the daily values of
    the subbasins (tot_average left out)."""
    with open(path, encoding="latin-1") as f:
        names = [n.strip('"') for n in f.readline().split()[4:]]
        f.readline()
        shares = np.array([float(v) for v in f.readline().split()[4:]])
        rows = [line.split() for line in f if line.strip()]
    days = np.arange(len(rows))
    values = np.array([[float(v) for v in r[4:]] for r in rows])
    if names and names[-1] == "tot_average":
        names, shares, values = names[:-1], shares[:-1], values[:, :-1]
    return days, names, shares, values


def catchment(shares, values):
    """The catchment's daily values: the subbasins weighted by their area."""
    return values @ shares


def saturated_area():
    grids = [os.path.join(OUT, "ssp.asc")] + sorted(glob.glob(os.path.join(OUT, "ssp_*.mit")))
    grids = [g for g in grids if os.path.exists(g)]
    if not grids:
        return
    fig, axes = plt.subplots(1, len(grids), figsize=(3.2 * len(grids), 4.2), squeeze=False)
    for ax, path in zip(axes[0], grids):
        share = np.clip(read_grid(path), 0.0, 1.0)
        image = ax.imshow(share, cmap="Blues", vmin=0.0, vmax=1.0)
        ax.set_title(os.path.basename(path), fontsize=8)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.colorbar(image, ax=axes[0].tolist(), shrink=0.7, label="saturated share of the cell")
    fig.savefig(os.path.join(OUT, "saturated_area.png"), dpi=110)
    plt.close(fig)


def runoff_components():
    paths = {k: os.path.join(OUT, k + ".stat") for k in ("QD", "QI", "QB")}
    if not all(os.path.exists(p) for p in paths.values()):
        return
    days, names, shares, qd = read_statistic(paths["QD"])
    _, _, _, qi_all = read_statistic(paths["QI"])
    _, _, _, qb = read_statistic(paths["QB"])
    series = [("catchment (subbasins weighted by area)",
               [catchment(shares, qd), catchment(shares, qi_all - qb), catchment(shares, qb)])]
    series += [("subbasin " + names[c], [qd[:, c], qi_all[:, c] - qb[:, c], qb[:, c]]) for c in range(min(3, len(names)))]
    fig, axes = plt.subplots(len(series), 1, figsize=(9, 2.4 * len(series)), sharex=True)
    for ax, (title, parts) in zip(axes, series):
        ax.stackplot(days, parts, labels=["direct runoff", "interflow", "base flow"],
                     colors=["#d95f02", "#7570b3", "#1b9e77"])
        ax.set_ylabel("mm per day")
        ax.set_title(title, fontsize=9)
    axes[0].legend(loc="upper right", fontsize=8)
    axes[-1].set_xlabel("day of the run")
    fig.tight_layout()
    fig.savefig(os.path.join(OUT, "runoff_components.png"), dpi=110)
    plt.close(fig)


def sums():
    """The run's sums over the catchment, each subbasin weighted by its area,
    beside the plain mean of the subbasins that Qg.stat's tot_average is."""
    paths = {k: os.path.join(OUT, k + ".stat") for k in ("precipitation", "Qg", "QD", "QI", "QB")}
    if not all(os.path.exists(p) for p in paths.values()):
        return
    total = {}
    for k, p in paths.items():
        _, _, shares, values = read_statistic(p)
        total[k] = float(catchment(shares, values).sum())
    _, _, _, qg = read_statistic(paths["Qg"])
    print("catchment, subbasins weighted by area: precipitation %.1f mm, runoff Qg %.1f mm: direct runoff %.1f mm, "
          "interflow %.1f mm, base flow %.1f mm (with the delayed base flow); Qg.stat's tot_average, the plain mean "
          "of the %d subbasins: %.1f mm" % (total["precipitation"], total["Qg"], total["QD"], total["QI"] - total["QB"],
                                           total["QB"], qg.shape[1], float(qg.mean(axis=1).sum())))


if __name__ == "__main__":
    saturated_area()
    runoff_components()
    sums()
    print("pictures of the TOPMODEL run in", OUT)
