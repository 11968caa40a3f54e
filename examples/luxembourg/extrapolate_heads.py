#!/usr/bin/python3
"""Carries the aquifer's heads towards their balance, for spinup.sh.

A 50 m sandstone comes into balance with its recharge over years (specific
yield times the square of the distance to a brook over its transmissivity):
on the plateaus its table falls by metres a year for several years. Where a
cell's head at the end of three successive years of the same weather moved
the same way twice, each move a steady share r of the one before, the years
to come add r / (1 - r) of the last move (Aitken's extrapolation of a
geometric approach); r is taken at most MOST_SHARE, so that one step goes
at most MOST_SHARE / (1 - MOST_SHARE) times the last move beyond it, and the
head stays between the layer's bottom (and a metre above it) and the ground.
The years that follow the step bring the heads the rest of the way, and show
whether they are in balance.

Usage: /usr/bin/python3 extrapolate_heads.py FIRST SECOND THIRD [FOLDER]
FIRST, SECOND, THIRD: layer 2's heads (gw_head_2.asc) at the end of three
successive years. Writes FOLDER/gw_head_2.asc and gw_head_2_old.asc (FOLDER
defaults to this one); prints how far the heads moved.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MOST_SHARE = 0.8
PROFILE = {1: 2.3, 2: 1.62}  # m, the soil types' profile depths ([soil_table] of run.ctl)


def read(path):
    with open(path) as f:
        header = [f.readline() for _ in range(6)]
        return header, np.loadtxt(f)


def extrapolate(h0, h1, h2, bottom, ground):
    first, second = h1 - h0, h2 - h1
    steady = (first * second > 0) & (np.abs(second) > 1e-3)
    share = np.where(steady, np.clip(second / np.where(steady, first, 1.0), 0.0, MOST_SHARE), 0.0)
    return np.clip(h2 + second * share / (1.0 - share), bottom + 1.0, ground)


def main():
    first, second, third = sys.argv[1:4]
    folder = sys.argv[4] if len(sys.argv) > 4 else HERE
    header, h0 = read(first)
    _, h1 = read(second)
    _, h2 = read(third)
    _, z = read(os.path.join(folder, "dem.asc"))
    _, soil = read(os.path.join(folder, "soil_types.asc"))
    _, m = read(os.path.join(folder, "gw_thickness.asc"))
    valid = z != -9999
    profile = np.zeros(z.shape)
    for code, d in PROFILE.items():
        profile[soil == code] = d
    h = np.where(valid, extrapolate(h0, h1, h2, z - profile - m, z), -9999.0)
    moved = h[valid] - h2[valid]
    print("layer 2's heads moved by %.2f m on average (%.2f to %.2f m), %d cells by more than a metre" % (
        moved.mean(), moved.min(), moved.max(), (np.abs(moved) > 1).sum()))
    for name in ("gw_head_2.asc", "gw_head_2_old.asc"):
        with open(os.path.join(folder, name), "w") as f:
            f.writelines(header)
            for row, ok in zip(h, valid):
                f.write(" ".join("%.4f" % v if o else "-9999" for v, o in zip(row, ok)) + "\n")


if __name__ == "__main__":
    main()
