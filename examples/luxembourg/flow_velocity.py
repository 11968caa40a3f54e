#!/usr/bin/env python3
"""Monthly maximum flow velocity of the surface water from the daily stacks.

    /usr/bin/python3 flow_velocity.py [OUT]

Surface routing writes its velocity stack at 24:00 of every day
(OUT/sr_v_YYYYMMDD.024_001, ASCII or binary, the suffix since the direction
grid of the same entry takes the date first; OUT defaults to out/): levels 1-8
hold the velocity toward each neighbour (m/s; method 6: signed, by face).
For each month this writes, on the georeference of dem.asc,

  OUT/flow_velocity_YYYYMM.max   the largest speed toward any neighbour over
                                 the month's 24:00 stacks (m/s)

No write code keeps a maximum per month (only the run's, and for a stack that
of level 1 alone), and the stacks of every hour would take about 1 GB: so
the month's maximum is that of its nights, which misses a flood that has
drained by midnight.
"""
import os
import re
import sys
from collections import defaultdict

import numpy as np

from soil_temperature import read_ascii_grid, read_stack, write_ascii_grid


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "out"
    here = os.path.dirname(os.path.abspath(__file__))
    header, dem = read_ascii_grid(os.path.join(here, "dem.asc"))
    nrows, ncols = dem.shape
    months = defaultdict(list)
    for name in sorted(os.listdir(out)):
        if re.fullmatch(r"sr_v_[0-9]{8}\.024(_[0-9]{3})?", name):
            months[name[5:11]].append(os.path.join(out, name))
    if not months:
        sys.exit(f"no daily velocity stacks (sr_v_YYYYMMDD.024) in {out}")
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


if __name__ == "__main__":
    main()
