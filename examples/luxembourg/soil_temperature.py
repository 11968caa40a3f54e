#!/usr/bin/env python3
"""Monthly soil temperature at 10 cm and frost depth from the daily stacks.

    /usr/bin/python3 soil_temperature.py [OUT]

Reads the stacks of the layer temperatures that the soil model writes at 24:00
of every day (OUT/tsoi_YYYYMMDD.024, ASCII or binary; OUT defaults to out/)
and writes per month, on the georeference of dem.asc:

  OUT/soil_temperature_10cm_YYYYMM.mit  mean of the daily values at 10 cm depth
                                        (degC), linear between the centres of
                                        the layers above and below 10 cm
  OUT/frost_depth_YYYYMM.max            deepest frost of the month (m): the
                                        depth of the 0 degC isotherm below a
                                        frozen top layer, linear between layer
                                        centres; 0 where the top layer is
                                        not frozen

The layer thicknesses of each soil type come from [soil_table] in run.ctl
(block form: layers and thickness per horizon), the type of each cell from
soil_types.asc. Both come from 24:00 values only: the monthly mean is that of
the night, a little colder than the mean of all hours.
"""
import os
import re
import sys
from collections import defaultdict

import numpy as np

DEPTH = 0.10  # m
HEADER_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value")


def read_ascii_grid(path):
    with open(path) as f:
        header = {}
        for _ in range(6):
            key, value = f.readline().split()
            header[key] = float(value)
        cells = np.array(f.read().split(), dtype=float)
    shape = (int(header["nrows"]), int(header["ncols"]))
    if cells.size != shape[0] * shape[1]:
        sys.exit(f"{path}: {cells.size} values, not {shape[0] * shape[1]}")
    return header, cells.reshape(shape)


def write_ascii_grid(path, header, grid, nodata):
    with open(path + ".part", "w") as f:
        f.write(f"ncols {int(header['ncols'])}\nnrows {int(header['nrows'])}\n"
                f"xllcorner {header['xllcorner']:.6f}\nyllcorner {header['yllcorner']:.6f}\n"
                f"cellsize {header['cellsize']:.6f}\nNODATA_value {nodata:g}\n")
        np.savetxt(f, grid, fmt="%.4f")
    os.replace(path + ".part", path)


def layer_thicknesses(control):
    """Soil type code -> thicknesses of its layers, from the block form of [soil_table]."""
    text = open(control).read()
    at = text.find("[soil_table]")
    if at < 0:
        sys.exit(f"{control}: no [soil_table]")
    body = text[at:]
    end = re.search(r"^\[", body[1:], re.M)
    body = body[:end.start() + 1] if end else body
    types = {}
    for code, block in re.findall(r"^\s*([0-9]+)\s+\S+\s+MultipleHorizons\s*\{(.*?)\}", body, re.M | re.S):
        block = re.sub(r"#[^\n]*", "", block)
        fields = dict((k, v.split()) for k, v in re.findall(r"(\w+)\s*=\s*([^;]*);", block))
        if "layers" not in fields or "thickness" not in fields:
            sys.exit(f"{control}: soil type {code} gives no layers or thickness")
        counts, widths = [int(x) for x in fields["layers"]], [float(x) for x in fields["thickness"]]
        if len(counts) != len(widths):
            sys.exit(f"{control}: soil type {code}: {len(counts)} layer counts, {len(widths)} thicknesses")
        types[int(code)] = np.repeat(widths, counts)
    if not types:
        sys.exit(f"{control}: no soil type in the block form in [soil_table]")
    return types


def read_stack(path, nrows, ncols):
    """Levels 0..n of every cell, shape (nrows, ncols, n + 1)."""
    data = open(path, "rb").read()
    if data.startswith(b"stack_ncols"):
        words = data.split()
        header = [float(words[2 * i + 1]) for i in range(12)]
        values = np.array(words[24:], dtype=float)
    else:  # binary: 12 header values, then the levels of each cell, in doubles or floats
        for kind in (np.float64, np.float32):
            values = np.frombuffer(data, dtype=kind).astype(float)
            header = values[:12]
            if header[0] == ncols and header[1] == nrows and values.size == 12 + ncols * nrows * (header[11] + 1):
                values = values[12:]
                break
        else:
            sys.exit(f"{path}: neither an ASCII nor a binary stack of {ncols} x {nrows} cells")
    if header[0] != ncols or header[1] != nrows or values.size != ncols * nrows * (int(header[11]) + 1):
        sys.exit(f"{path}: not a stack of {ncols} x {nrows} cells")
    return values.reshape(nrows, ncols, int(header[11]) + 1), header[5]


def at_depth(profile, centres, depth):
    """Linear between the centres around depth (the nearest layer's value beyond them)."""
    return np.array([np.interp(depth, centres, p) for p in profile]) if len(profile) else np.empty(0)


def frost_depth(profile, centres):
    """Depth of the first 0 degC crossing below a frozen top layer; the column's depth if all is frozen."""
    depth = np.zeros(len(profile))
    for i, p in enumerate(profile):
        if p[0] >= 0:
            continue
        above = np.nonzero(p >= 0)[0]
        if above.size == 0:
            depth[i] = centres[-1]
            continue
        k = above[0]
        depth[i] = centres[k - 1] + (centres[k] - centres[k - 1]) * (0 - p[k - 1]) / (p[k] - p[k - 1])
    return depth


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "out"
    here = os.path.dirname(os.path.abspath(__file__))
    header, soil = read_ascii_grid(os.path.join(here, "soil_types.asc"))
    nrows, ncols = soil.shape
    thick = layer_thicknesses(os.path.join(here, "run.ctl"))
    daily = defaultdict(list)
    for name in sorted(os.listdir(out)):
        m = re.fullmatch(r"tsoi_([0-9]{4})([0-9]{2})[0-9]{2}\.024", name)
        if m:
            daily[m.group(1) + m.group(2)].append(os.path.join(out, name))
    if not daily:
        sys.exit(f"no daily soil temperature stacks (tsoi_YYYYMMDD.024) in {out}")
    nodata = header["NODATA_value"]
    for month, files in sorted(daily.items()):
        t10 = np.zeros(soil.shape)
        frost = np.zeros(soil.shape)
        valid = np.zeros(soil.shape, dtype=bool)
        for path in files:
            stack, stack_nodata = read_stack(path, nrows, ncols)
            cells = stack[:, :, 1] != stack_nodata
            valid |= cells
            for code, widths in thick.items():
                here_cells = cells & (soil == code)
                if not here_cells.any():
                    continue
                if len(widths) > stack.shape[2] - 1:
                    sys.exit(f"{path}: {stack.shape[2] - 1} layers, soil type {code} has {len(widths)}")
                centres = np.cumsum(widths) - widths / 2
                profile = stack[here_cells][:, 1:len(widths) + 1]
                t10[here_cells] += at_depth(profile, centres, DEPTH)
                frost[here_cells] = np.maximum(frost[here_cells], frost_depth(profile, centres))
        t10 /= len(files)
        t10[~valid] = nodata
        frost[~valid] = nodata
        for name, grid in ((f"soil_temperature_10cm_{month}.mit", t10), (f"frost_depth_{month}.max", frost)):
            write_ascii_grid(os.path.join(out, name), header, grid, nodata)
            print(os.path.join(out, name))


if __name__ == "__main__":
    main()
