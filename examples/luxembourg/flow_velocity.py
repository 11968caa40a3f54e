#!/usr/bin/env python3
"""Monthly maximum flow velocity of the surface water from the stacks of every step.

    /usr/bin/python3 flow_velocity.py [OUT] [--prune]

Surface routing writes its velocity stack at the end of every model step
(OUT/sr_v_YYYYMMDD.HHH_001, HHH the hour 001-024 of the step's end, ASCII
or binary, the suffix since the direction grid of the same entry takes the
date first; OUT defaults to out/): levels 1-8 hold the velocity toward each neighbour
(m/s; method 6: signed, by face). For each month this writes, on the
georeference of dem.asc,

  OUT/flow_velocity_YYYYMM.max   the largest speed toward any neighbour over
                                 every step of the month (m/s)

A step ending at 24:00 belongs to the day it ends. No write code keeps a
maximum per month, so the stacks of every step are the compact form there
is: 190 kB each in ASCII, with the direction grid 210 kB a step, 0.9 GB
over the half-year. --prune removes each month's stacks, and the
main-direction grids written beside them (sr_velocity_YYYYMMDD.HHMM), once
its map is written.
"""
import os
import re
import sys
from collections import defaultdict

import numpy as np

from soil_temperature import read_ascii_grid, read_stack, write_ascii_grid


def main():
    args = [a for a in sys.argv[1:] if a != "--prune"]
    prune = len(args) < len(sys.argv) - 1
    out = args[0] if args else "out"
    here = os.path.dirname(os.path.abspath(__file__))
    header, dem = read_ascii_grid(os.path.join(here, "dem.asc"))
    nrows, ncols = dem.shape
    months = defaultdict(list)
    directions = defaultdict(list)
    for name in sorted(os.listdir(out)):
        if re.fullmatch(r"sr_v_[0-9]{8}\.[0-9]{3}(_[0-9]{3})?", name):
            months[name[5:11]].append(os.path.join(out, name))
        elif re.fullmatch(r"sr_velocity_[0-9]{8}\.[0-9]{4}(_[0-9]{3})?", name):
            directions[name[12:18]].append(os.path.join(out, name))
    if not months:
        sys.exit(f"no velocity stacks (sr_v_YYYYMMDD.HHH) in {out}")
    nodata = header["NODATA_value"]
    for month, paths in sorted(months.items()):
        fastest = np.zeros(dem.shape)
        valid = np.zeros(dem.shape, dtype=bool)
        for path in paths:
            stack, stack_nodata = read_stack(path, nrows, ncols)
            if stack.shape[2] < 9:
                sys.exit(f"{path}: {stack.shape[2]} levels, the velocities need 9")
            cells = stack[:, :, 0] != stack_nodata
            valid |= cells
            speed = np.abs(stack[:, :, 1:9]).max(axis=2)
            fastest[cells] = np.maximum(fastest[cells], speed[cells])
        fastest[~valid] = nodata
        name = os.path.join(out, f"flow_velocity_{month}.max")
        write_ascii_grid(name, header, fastest, nodata)
        print(name)
        if prune:
            for path in paths + directions.get(month, []):
                os.remove(path)

if __name__ == "__main__":
    main()
