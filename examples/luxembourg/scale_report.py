"""The closing table of scale.sh.

Usage: /usr/bin/python3 scale_report.py CELLSIZE DAYS CELLS RUNS [PROFILE PERF_DATA]

RUNS has a line per run: threads, processors, load before it, then the wall
clock (s), user and system processor time (s) and peak resident memory (kB)
of /usr/bin/time. PROFILE has that line of one more run, sampled by perf:
PERF_DATA, its samples with their call stacks, splits that run's processor
time between the modules (perf slows the run by about a tenth, so the
timed runs are run without it): a sample goes
to the module whose class or namespace is the outermost frame below the time
loop's step (on a team thread: the outermost frame of the program), except
that the heat transfer of the soil columns, the runoff concentration and the
writing of outputs count on their own wherever they are called from.
"""
import re
import subprocess
import sys

# Anchors: the outermost frame of the program below ModellApplication::RunStep.
MODULES = [
    (r"meteointerpol::WriteResult|RegionalSuperposition::WriteOutputs|defaultini::(Write|StartGrid|AddGrid)"
     r"|special_output|SpecialOutput", "output"),
    (r"meteointerpol|precicorr|RegionalSuperposition|cSuperposition|TSplines|StationWeights|NearestCache",
     "meteorological interpolation"),
    (r"expokorr|shadow_casting|solar::", "radiation correction"),
    (r"verdunstung|\bet::", "evapotranspiration"),
    (r"interzeption|interception::|canopy::", "interception"),
    (r"schneemodell|\bsnow::|glacier", "snow"),
    (r"unsatzon|SoilColumn|HeatColumn", "soil columns"),
    (r"surfaceroutingclass|surfrout", "surface routing"),
    (r"gwflow", "groundwater"),
    (r"abflussmodell|routingclass|SP_class|AL_class|RoutingSubStep|abstraction_rules|routing_common", "routing"),
    (r"defaultini::Update|landuse_parameters|LanduseTable", "land use parameters"),
    (r"data_assimilation|assimilation::", "data assimilation"),
    (r"irrigation|siltingup|Irrigation", "irrigation, silting up"),
]
# Counted on their own wherever they are called from; the innermost match wins.
OVERRIDES = [
    (r"^(fwrite|fputs|fputc|_IO_|__printf_fp|__vfprintf|vfprintf|__GI___libc_write|__libc_write|write|fflush"
     r"|__mpn_|hack_digit|std::basic_ostream|std::ostream|std::num_put|std::__to_chars|__snprintf|snprintf"
     r"|__vsnprintf|vsnprintf)"
     r"|Writer|WriteAscii|WriteGrid|WriteBuffer|WriteHeader|WriteStack|write_grid|write_ascii|write_stack"
     r"|zonalstatistic|ZoneStatistic|OutputItem|WriteOutputs|WriteResult", "output"),
    (r"unsatzonmodellklasse::(Heat\w*|SolveHeatImplicit|LatentHeatCapacity|ConductiveHeatFluxes"
     r"|TemperatureChange|ApplyTemperatureChange|MakeHeatTables)|ConserveLatentHeat|HeatColumn", "heat"),
    (r"FlowTimeZone|AdvanceFlowTimeZones|AddCellToFlowTimeZones|DrawRunoffConcentration|route_storage",
     "runoff concentration"),
]
ORDER = ["meteorological interpolation", "radiation correction", "evapotranspiration", "interception", "snow",
         "soil columns", "heat", "runoff concentration", "surface routing", "groundwater", "routing", "output",
         "land use parameters", "data assimilation", "irrigation, silting up", "OpenMP (threads waiting)", "other"]
STEP = re.compile(r"ModellApplication::RunStep")
SETUP = "set-up and end (not per step)"


def classify(pid, tid, frames):
    """frames: (symbol, dso) from the leaf outwards."""
    for symbol, _ in frames:
        for pattern, name in OVERRIDES:
            if re.search(pattern, symbol):
                return name
    outward = list(reversed(frames))
    below = None
    for i, (symbol, _) in enumerate(outward):
        if STEP.search(symbol):
            below = outward[i + 1:]
    in_step = below is not None
    for symbol, _ in (below if in_step else outward):
        for pattern, name in MODULES:
            if re.search(pattern, symbol):
                return name
    if not in_step and pid == tid:
        return SETUP
    if any("libgomp" in dso for _, dso in frames):
        return "OpenMP (threads waiting)"
    return "other"


def split(perf_data):
    script = subprocess.run(["perf", "script", "-i", perf_data, "-F", "pid,tid,period,ip,sym,dso"],
                            capture_output=True, text=True, errors="replace", check=True).stdout
    totals = {}
    count = [0]
    header = None
    frames = []

    def flush():
        if header is not None:
            pid, tid, period = header
            name = classify(pid, tid, frames)
            totals[name] = totals.get(name, 0) + period
            count[0] += 1

    frame = re.compile(r"^\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$")
    for line in script.splitlines():
        if not line.strip():
            continue
        if not line.startswith("\t"):
            flush()
            fields = line.split()
            pid, tid = (int(x) for x in fields[0].split("/")) if "/" in fields[0] else (int(fields[0]), int(fields[1]))
            period = int(fields[-1]) if fields[-1].isdigit() else 1
            header, frames = (pid, tid, period), []
        else:
            m = frame.match(line)
            if m:
                frames.append((re.sub(r"\+0x[0-9a-f]+$", "", m.group(1)), m.group(2)))
    flush()
    return totals, count[0]


def main():
    cell, days, cells = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    runs = [line.split() for line in open(sys.argv[4]) if line.strip()]
    steps = 24 * days
    cell_steps = cells * steps
    print(f"\nThe chain of run.ctl on {cell:g} m cells: {cells} cells, {days} day(s) of {steps} hourly steps, "
          f"{cell_steps / 1e6:.1f} million cell-steps")
    first = runs[0]
    if len(sys.argv) > 6:
        sampled = open(sys.argv[5]).read().split()
        totals, samples = split(sys.argv[6])
        all_samples = sum(totals.values())
        processor = float(sampled[4]) + float(sampled[5])
        print(f"\nProcessor time by module, a run on {sampled[0]} thread(s) ({processor:.1f} s, "
              f"{samples} samples of perf):")
        print(f"  {'module':32s} {'s':>9s} {'µs per cell-step':>17s} {'share':>7s}")
        names = [n for n in ORDER if n in totals] + [n for n in totals if n not in ORDER and n != SETUP]
        step_total = 0.0
        for name in names:
            seconds = processor * totals[name] / all_samples
            step_total += seconds
            print(f"  {name:32s} {seconds:9.2f} {seconds / cell_steps * 1e6:17.3f} "
                  f"{100 * totals[name] / all_samples:6.1f}%")
        print(f"  {'time loop':32s} {step_total:9.2f} {step_total / cell_steps * 1e6:17.3f}")
        if SETUP in totals:
            seconds = processor * totals[SETUP] / all_samples
            print(f"  {SETUP:32s} {seconds:9.2f} {'':17s} {100 * totals[SETUP] / all_samples:6.1f}%")
    peak = max(int(r[6]) for r in runs)
    print(f"\nPeak resident memory: {peak / 1024:.0f} MiB, {peak * 1024 / cells:.0f} bytes per cell")
    print(f"\n  {'threads':>7s} {'processors':>16s} {'load':>6s} {'wall s':>9s} {'processor s':>12s} "
          f"{'µs per cell-step':>17s} {'speed-up':>9s}")
    base = float(first[3])
    for r in runs:
        wall = float(r[3])
        cpu = float(r[4]) + float(r[5])
        print(f"  {r[0]:>7s} {r[1]:>16s} {r[2]:>6s} {wall:9.1f} {cpu:12.1f} {cpu / cell_steps * 1e6:17.3f} "
              f"{base / wall * int(first[0]):9.2f}")
    print("\n(µs per cell-step: processor time; speed-up: wall clock of the first run, times its threads,"
          " over the wall clock)")


if __name__ == "__main__":
    main()
