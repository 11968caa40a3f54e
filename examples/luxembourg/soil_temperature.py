#!/usr/bin/env python3
"""Monthly soil temperature at 10 cm and frost depth from the daily stacks.

    /usr/bin/python3 soil_temperature.py [OUT] [--pack]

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

With --pack the daily stacks go into one netCDF file, OUT/tsoi_daily.nc
(variable tsoi: day, level 0..20, y, x; float32, which holds the six digits
of the ASCII stacks; deflated), which is read back and compared before the
daily stacks are deleted: about 34 MB instead of 130. Without daily stacks the
monthly grids are made from that file.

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


def daily_stacks(out, nrows, ncols):
    """(day YYYYMMDD, stack (nrows, ncols, levels), nodata) in time order: the
    daily stacks of OUT, or the days of OUT/tsoi_daily.nc when there are none."""
    names = sorted(n for n in os.listdir(out) if re.fullmatch(r"tsoi_[0-9]{8}\.024", n))
    if names:
        for name in names:
            stack, nodata = read_stack(os.path.join(out, name), nrows, ncols)
            yield name[5:13], stack, nodata
        return
    packed = os.path.join(out, "tsoi_daily.nc")
    if not os.path.exists(packed):
        sys.exit(f"no daily soil temperature stacks (tsoi_YYYYMMDD.024 or tsoi_daily.nc) in {out}")
    from osgeo import gdal
    gdal.UseExceptions()
    group = gdal.OpenEx(packed, gdal.OF_MULTIDIM_RASTER).GetRootGroup()
    days = group.OpenMDArray("day").ReadAsArray()
    tsoi = group.OpenMDArray("tsoi")
    nodata = tsoi.GetNoDataValueAsDouble()
    for i, day in enumerate(days):
        stack = tsoi[i].ReadAsArray().astype(float)  # level, y, x
        yield str(int(day)), np.moveaxis(stack, 0, 2), nodata


def pack(out, days):
    """The daily stacks (day, stack, nodata) into OUT/tsoi_daily.nc; the stack
    files are deleted once the file reads back equal to them."""
    from osgeo import gdal
    gdal.UseExceptions()
    names = [f"tsoi_{day}.024" for day, _, _ in days]
    if not all(os.path.exists(os.path.join(out, n)) for n in names):
        return  # made from the packed file already
    stacks = [(s, nodata) for _, s, nodata in days]
    nrows, ncols = stacks[0][0].shape[:2]
    data = np.stack([np.moveaxis(s, 2, 0) for s, _ in stacks]).astype(np.float32)
    for (s, _), packed in zip(stacks, data):
        worst = np.max(np.abs(np.moveaxis(packed, 0, 2) - s) / np.maximum(np.abs(s), 1.0))
        if worst > 1e-6:
            sys.exit(f"the stacks need more digits than float32 keeps ({worst:.1e}); they are kept")
    target = os.path.join(out, "tsoi_daily.nc")
    part = os.path.join(out, "tsoi_daily.part.nc")  # the driver goes by the extension
    ds = gdal.GetDriverByName("netCDF").CreateMultiDimensional(part, [], ["FORMAT=NC4"])
    group = ds.GetRootGroup()
    dims = [group.CreateDimension(name, None, None, size) for name, size in
            (("day", len(names)), ("level", data.shape[1]), ("y", nrows), ("x", ncols))]
    day = group.CreateMDArray("day", dims[:1], gdal.ExtendedDataType.Create(gdal.GDT_Int32))
    day.Write(np.array([int(n[5:13]) for n in names], dtype=np.int32))
    tsoi = group.CreateMDArray("tsoi", dims, gdal.ExtendedDataType.Create(gdal.GDT_Float32),
                               ["COMPRESS=DEFLATE", "ZLEVEL=4",  # one chunk a day: written once each
                                "BLOCKSIZE=1,%d,%d,%d" % data.shape[1:]])
    tsoi.SetNoDataValueDouble(float(stacks[0][1]))
    tsoi.CreateAttribute("long_name", [], gdal.ExtendedDataType.CreateString()).Write(
        "soil temperature at 24:00 (degC): level 0 the lower boundary, 1..20 the layers from the top; "
        "rows from the north")
    tsoi.Write(data)
    del tsoi, day, group, ds
    back = gdal.OpenEx(part, gdal.OF_MULTIDIM_RASTER).GetRootGroup().OpenMDArray("tsoi").ReadAsArray()
    if not np.array_equal(back, data):
        os.remove(part)
        sys.exit(f"{target}: does not read back equal to the daily stacks; they are kept")
    os.replace(part, target)
    for n in names:
        os.remove(os.path.join(out, n))
    print(target)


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
    args = [a for a in sys.argv[1:] if a != "--pack"]
    out = args[0] if args else "out"
    here = os.path.dirname(os.path.abspath(__file__))
    header, soil = read_ascii_grid(os.path.join(here, "soil_types.asc"))
    nrows, ncols = soil.shape
    thick = layer_thicknesses(os.path.join(here, "run.ctl"))
    daily = defaultdict(list)
    for day, stack, stack_nodata in daily_stacks(out, nrows, ncols):
        daily[day[:6]].append((day, stack, stack_nodata))
    if not daily:
        sys.exit(f"no daily soil temperature stacks in {out}")
    nodata = header["NODATA_value"]
    for month, days in sorted(daily.items()):
        t10 = np.zeros(soil.shape)
        frost = np.zeros(soil.shape)
        valid = np.zeros(soil.shape, dtype=bool)
        for path, stack, stack_nodata in days:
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
        t10 /= len(days)
        t10[~valid] = nodata
        frost[~valid] = nodata
        for name, grid in ((f"soil_temperature_10cm_{month}.mit", t10), (f"frost_depth_{month}.max", frost)):
            write_ascii_grid(os.path.join(out, name), header, grid, nodata)
            print(os.path.join(out, name))
    if "--pack" in sys.argv[1:]:
        pack(out, [d for month in sorted(daily) for d in daily[month]])


if __name__ == "__main__":
    main()
