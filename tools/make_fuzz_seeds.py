#!/usr/bin/env python3
"""Cuts the seeds of the fuzz targets out of examples/ and tests/data into
fuzz/seeds/<target>/, each in the form its target reads (see the head of
fuzz/fuzz_<name>.cpp). Run from anywhere; the files it writes are committed.
Seeds a target had before are kept; this only adds or rewrites its own.
fuzz_routing_state's seed is not made here: it is the block that the
target's own routing model wrote after six hourly steps (WriteStorageFile)."""
import glob
import os
import shutil
import struct
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TOP, "tests", "data")
LUX = os.path.join(TOP, "examples", "luxembourg")
SEEDS = os.path.join(TOP, "fuzz", "seeds")

CONTROL_FILES = {
    "luxembourg": os.path.join(LUX, "run.ctl"),
    "minimal": os.path.join(TOP, "examples", "minimal", "run.ctl"),
    "unsat_balance": os.path.join(DATA, "unsat_balance", "run.ctl"),
    "snow_heat": os.path.join(DATA, "snow_heat", "run.ctl"),
    "slides": os.path.join(DATA, "slides", "run.ctl"),
    "static_glacier": os.path.join(DATA, "static_glacier", "run.ctl"),
    "siltingup": os.path.join(DATA, "siltingup", "run.ctl"),
}


def lines_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().split("\n")


def section(name, path, skip=0, until_next=True):
    """The lines after the header "[name]" (skipping `skip` of them) up to the
    next section header; None when the section is not there."""
    lines = lines_of(path)
    header = "[" + name + "]"
    for i, line in enumerate(lines):
        if line.split("#")[0].strip() == header:
            start = i + 1 + skip
            end = len(lines)
            if until_next:
                end = next((k for k in range(start, len(lines)) if lines[k].startswith("[")), len(lines))
            return "\n".join(lines[start:end]).rstrip("\n") + "\n"
    return None


def put(target, name, content):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(os.path.join(folder, name), mode) as f:
        f.write(content)


def from_sections(target, name, skip=0, prefix="", sources=CONTROL_FILES, also=()):
    """One seed per control file that holds the section, deduplicated."""
    seen = set()
    for label, path in sources.items():
        body = section(name, path, skip)
        if body is None or body in seen:
            continue
        seen.add(body)
        for extra in also:
            more = section(extra, path)
            if more is not None:
                body += "[" + extra + "]\n" + more
        put(target, label, prefix + body)


def station_rows(path, rows):
    lines = lines_of(path)
    return "\n".join(lines[: 5 + rows]) + "\n"



def with_value(line, word, value):
    """The line with the leading number of its word `word` (0 first) replaced."""
    import re
    runs = list(re.finditer(r"[^ \t]+", line))
    start, end = runs[word].span()
    number = re.match(r"[-+0-9.eE]+", line[start:end])
    return line[:start] + value + line[start + (number.end() if number else 0):]


# Per state-block target, a seed of it and the values that lie at and just
# outside the range of one value of the block: (label of the line, lines
# below it, word of the line, values).
WATER = ["0", "-5e-324", "10000000", "10000000.000000002"]
SHARE = ["0", "1", "-5e-324", "1.0000000000000002"]
FLAG = ["0", "1", "-1", "2", "0.5"]
STATE_LIMITS = {
    ("fuzz_topmodel_state_block", "whole_block"): [
        ("(meanDeficit[1])", 0, 0, ["-1e7", "-500", "10000000", "10000000.000000002"]),
        ("(QD[1])", 0, 0, WATER),
        ("(zoneFZT.n/", 0, 3, SHARE),
        ("(zoneFZT.n/", 0, 0, ["-1", "1e15", "1.0000000000000002e15"]),
    ],
    ("fuzz_topmodel_state_block", "ponded_cells"): [
        ("[infiltration_model]", 2, 3, FLAG),
        ("[infiltration_model]", 2, 2, WATER),
        ("[infiltration_model]", 2, 0, ["0", "1", "-1", "100000"]),
        ("[infiltration_model]", 1, 0, ["0", "3", "-1", "100000000"]),
    ],
    ("fuzz_unsatzon_state_block", "same_step"): [
        ("(timestep in minutes)", 0, 0, ["0", "0.001", "0.00099999999999999", "1000000", "1000001"]),
        ("(QDd[0][1])", 0, 0, WATER),
        ("(zoneFZT_QD", 0, 3, SHARE),
        ("(zoneFZT_QD", 0, 1, ["-5e-324", "1e15", "1.0000000000000002e15"]),
    ],
    ("fuzz_unsatzon_state_block", "sub_steps"): [
        ("(sub-steps per step)", 0, 0, ["1", "3600", "0", "3601", "2.5", "1000000"]),
    ],
    ("fuzz_routing_state", "written_after_six_steps"): [
        ("(tracer/flow index and tributary subbasin", 1, 0, ["0", "-5e-324", "1e12", "1.0000000000000002e12"]),
        ("qvzuq[subchannel 1]", 0, 0, SHARE),
        ("frontPosition[subchannel 1]", 0, 0, ["0", "-1", "100000", "4.5"]),
        ("overlapStore[subchannel 1]", 0, 0, ["-500", "-1e12", "-1.0000000000000002e12", "1e300"]),
    ],
    ("fuzz_surfrout_state_block", "full_block"): [
        ("(zoneFZT_QD", 0, 3, SHARE),
        ("(QDd[0][1])", 0, 0, WATER),
    ],
    ("fuzz_snow_state_block", "three_subbasins"): [
        ("(TG code and Qice_slr value)", 0, 1, WATER),
    ],
}


def state_limit_seeds():
    """The seeds of STATE_LIMITS, after the two bases made here: a soil block
    followed by ponded cells, an unsaturated-zone block with its sub-step count."""
    with open(os.path.join(SEEDS, "fuzz_topmodel_state_block", "whole_block")) as f:
        put("fuzz_topmodel_state_block", "ponded_cells", f.read().rstrip("\n") + "\n\n[infiltration_model]\n"
            "2 (cells taking in water: row, column, water taken in (mm), saturated)\n3 4 1.5 1\n5 6 0 1\n\n")
    with open(os.path.join(SEEDS, "fuzz_unsatzon_state_block", "same_step")) as f:
        text = f.read()
    step = "(timestep in minutes)\n"
    at = text.index(step) + len(step)
    put("fuzz_unsatzon_state_block", "sub_steps", text[:at] + "1 (sub-steps per step)\n" + text[at:])
    for (target, base), edits in STATE_LIMITS.items():
        with open(os.path.join(SEEDS, target, base)) as f:
            lines = f.read().split("\n")
        for label, below, word, values in edits:
            at = next(i for i, line in enumerate(lines) if label in line) + below
            for n, value in enumerate(values):
                changed = lines[:at] + [with_value(lines[at], word, value)] + lines[at + 1:]
                name = "limit_%s_%d_%d_%d" % (base, edits.index((label, below, word, values)), word, n)
                put(target, name, "\n".join(changed))

def main():
    # Sections whose target writes the header and the switch and interval lines.
    from_sections("fuzz_evapotranspiration_section", "evapotranspiration", 2, also=("lake_model",))
    from_sections("fuzz_interception_section", "interception_model", 2)
    from_sections("fuzz_snow_section", "snow_model", 2, also=("permafrost",))
    from_sections("fuzz_unsatzon_section", "unsatzon_model", 2, also=("heat_transfer",))
    from_sections("fuzz_radiation_correction_section", "radiation_correction", 2)
    from_sections("fuzz_superposition_section", "RegionalSuperposition", 2)
    from_sections("fuzz_precipitation_correction_section", "precipitation_correction", 0)
    # The routing section after its two switch lines: the example's network.
    for label in ("luxembourg", "minimal", "unsat_balance"):
        body = section("routing_model", CONTROL_FILES[label], 2, until_next=False)
        end = body.find("\nend")
        put("fuzz_routing_section", label, body[: end + 5] if end >= 0 else body)
    # Tables read from their count line on.
    from_sections("fuzz_landuse_table", "landuse_table", 0)
    from_sections("fuzz_soil_table", "soil_table", 0)
    # [ice_firn] behind a byte whose parity picks static (even) or dynamic glaciers.
    body = section("ice_firn", CONTROL_FILES["static_glacier"])
    put("fuzz_ice_firn_section", "static", "0" + body)
    put("fuzz_ice_firn_section", "dynamic", "1" + body)
    # The reservoir rule of the example, then an abstraction's rule behind it.
    rule = section("abstraction_rule_reservoir_1", CONTROL_FILES["luxembourg"])
    put("fuzz_reservoir_rules", "luxembourg", "[abstraction_rule_reservoir_1]\n" + rule +
        "[abstraction_rule_abstraction_1]\n" + rule)
    # Irrigation and multilayer tables have no fixture file: the readers' test rows.
    put("fuzz_irrigation_table", "every_method",
        "5\n11 fixed 1 2 20 3.45 2 5 1 10 13 14 2.5\n"
        "12 schedule 2 1 15 3 starting from 05 01 with 10 mm 3 times every 14 days\n"
        "13 suction 3 1 30 5\n14 ratio 4 2 0.7\n15 other 9 1\n 40 6\n")
    put("fuzz_multilayer_landuse", "two_layers",
        "2\n5 a { Landuse_Layers = 10, -9999; }\n6 b { Landuse_Layers = 20, 10; }\n")
    # A meteorological section behind "[input]": the example's, on the target's station file.
    for name in ("temperature", "precipitation", "sunshine_duration"):
        lines = section(name, CONTROL_FILES["luxembourg"]).split("\n")
        lines[1] = "stations.txt"
        put("fuzz_meteo_section", name, "\n".join(lines))
    # Station files behind the byte that picks the method (the targets take it modulo 6 and 4).
    temperature = station_rows(os.path.join(LUX, "meteo", "temperature.dat"), 12)
    precipitation = station_rows(os.path.join(LUX, "meteo", "precipitation.dat"), 12)
    for pick in range(6):
        put("fuzz_station_file", "method_pick_%d" % pick, bytes([pick]) + temperature.encode())
    for pick in range(4):
        put("fuzz_station_mesh", "method_pick_%d" % pick, bytes([pick]) + precipitation.encode())
    # Regression files in both forms (the first byte's lowest bit picks method 3 over 2).
    values = (0.5, -0.006, 500, 0.5, -0.006, 1000, 0.5, -0.006, -9999, 0, 0)
    put("fuzz_regression_file", "text",
        "jr mo dd hh a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy\n" +
        "".join("2000 1 1 %d %s\n" % (h, " ".join("%g" % v for v in values)) for h in range(4)))
    put("fuzz_regression_file", "binary",
        b"".join(struct.pack("<4q11d", 2000, 1, 1, h, *values) for h in range(4)))
    put("fuzz_regression_file", "binary_odd_start",
        b"".join(struct.pack("<4q11d", 1999, 12, 31, 23 + h, *values) for h in range(2)))
    # State blocks in the layouts their targets hold.
    put("fuzz_snow_state_block", "three_subbasins",
        "[snow_model_v2]\n3 (number of subasins)\n60.000 (timestep in minutes)\n"
        + "".join("%d\t0.%d(TG code and Qice_slr value)\n%d\t1(TG code and Qfirn_slr value)\n"
                  "%d\t1.5(TG code and Qsnow_slr value)\n" % (k, k, k, k) for k in (1, 2, 3)))
    put("fuzz_snow_state_block", "unversioned",
        "[snow_model]\n3 (number of subasins)\n" + "".join("%d\t0.5\n%d\t1\n%d\t1.5\n" % (k, k, k) for k in (1, 2, 3)))
    # Grids and stacks as the setup seeds them, one of each kind, small.
    grid = os.path.join(DATA, "tiny_catchment", "dem.asc")
    put("fuzz_grid_reader", "tiny_dem.asc", open(grid).read())
    put("fuzz_grid_reader", "bin_double_off",
        struct.pack("<%dd" % 18, 4, 3, 950, 1980, 70, -9999, *range(12)))
    head = [3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 2]
    put("fuzz_stack_reader", "double", struct.pack("<%dd" % 30, *head, *[i * 0.5 for i in range(18)]))
    stats = os.path.join(DATA, "stats")
    if os.path.isdir(stats):
        for name in sorted(os.listdir(stats))[:3]:
            put("fuzz_time_series", name, open(os.path.join(stats, name)).read())
    put("fuzz_control_compiler", "minimal.ctl", open(CONTROL_FILES["minimal"]).read())
    put("fuzz_setup_load", "tiny_catchment",
        "\n".join(l for l in lines_of(os.path.join(DATA, "tiny_catchment", "run.ctl"))
                  if not l.startswith("#") and not l.startswith("$set")).replace("$inputs//", "")
        .replace("$outputs", ""))
    points = section("special_output", os.path.join(DATA, "special_output", "points.intern"), 2)
    if points is not None:
        put("fuzz_key_value", "points", points)
    # A GIF of 12 x 9 pixels, written plainly (9-bit literal codes), plain and interlaced flag.
    pixels = bytes((r * 7 + c * 3) % 256 for r in range(9) for c in range(12))
    put("fuzz_gif_reader", "plain.gif", gif(12, 9, pixels, False))
    put("fuzz_gif_reader", "interlaced.gif", gif(12, 9, pixels, True))
    # netCDF files of the reader's tests, both kinds, when ncgen is there.
    if shutil.which("ncgen"):
        folder = os.path.join(SEEDS, "fuzz_netcdf_reader")
        os.makedirs(folder, exist_ok=True)
        for cdl in sorted(glob.glob(os.path.join(DATA, "netcdf", "*.cdl"))):
            base = os.path.splitext(os.path.basename(cdl))[0]
            for kind, ext in (("classic", "classic"), ("nc4", "nc4")):
                subprocess.run(["ncgen", "-k", kind, "-o", os.path.join(folder, base + "." + ext), cdl], check=True)
    # A record of a cut-short run's renames in two folders ("@X", "@Y": the target's own).
    put("fuzz_rename_record", "two_folders",
        "tarnu renames 1\nid 1-2.3-4\nrun @X/run.ctl\nfolders 2\n@X\n@Y\nrenames 2\n0\ta.stat\n1\tc.stat\n"
        "unwritten 1\n0\tb.stat.unfinished\nend 2 1\n")
    state_limit_seeds()
    return 0


def gif(width, height, pixels, interlaced):
    """A GIF89a with a grey palette whose image data are literal 9-bit codes,
    a clear code before every 254 of them, so no table ever grows."""
    palette = b"".join(bytes((i, i, i)) for i in range(256))
    codes = []
    for i, p in enumerate(pixels):
        if i % 254 == 0:
            codes.append(256)
        codes.append(p)
    codes.append(257)
    bits, count, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 0xFF)
    blocks = b"".join(bytes((len(data[i:i + 255]),)) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))
    head = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    image = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlaced else 0)
    return head + image + b"\x08" + blocks + b"\x00;"


if __name__ == "__main__":
    sys.exit(main())
