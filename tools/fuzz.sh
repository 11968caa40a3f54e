#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang, libFuzzer, ASan and UBSan and
# runs each for the given number of seconds (default 60; CI gives less), seeded from the
# test fixtures and the examples. Fails on any crash, leak, timeout or
# out-of-memory. Targets run side by side, at most FUZZ_JOBS (default: the
# number of cores) at once; findings land in <build>/artifacts/. Each target
# runs with TMPDIR pointed at a scratch folder of its own (in memory where it
# may mount one, tools/scratch.sh) and works inside a folder it makes there,
# so the folders and files it is given are absolute paths. A run of under 10 s
# a target (the gate's) uses the targets the sanitizer build of
# tools/run_tests.sh made beside its tests, when there are any: there only the
# targets' own files carry the coverage instrumentation, so they replay their
# seeds and fuzz blind for the seconds given. Otherwise the targets get a build
# of their own, every file instrumented and compiled on its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
python=/usr/bin/python3

source "$top/tools/phases.sh"
source "$top/tools/scratch.sh"
own_table=0
[ -s "$TARNU_PHASE_LOG" ] || own_table=1

short=0
if [[ $seconds =~ ^[0-9]+$ ]] && [ "$seconds" -lt 10 ]; then short=1; fi
if [ $short -eq 1 ] && grep -qx 'TARNU_FUZZ:BOOL=ON' "$top/build-asan/CMakeCache.txt" 2>/dev/null; then
  build="$top/build-asan"
else
  build="$top/build-fuzz"
  gen=()
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then gen=(-G Ninja); fi
  # Runs of a few seconds a target are mostly the file-by-file compile: at
  # -O0 the groundwater solver's files compile in a fifth of the time they
  # take at -O1 under UBSan, with the same checks; the targets then run about
  # half as fast, which a long run would feel.
  opt=-O1
  if [ $short -eq 1 ]; then opt=-O0; fi
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNU_FUZZ=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt -gline-tables-only" \
    -DTARNU_TESTS=OFF -DTARNU_BENCH=OFF -DTARNU_UNITY=OFF >/dev/null
fi
# Quiet, but a file that fails to compile is shown.
fuzz_build() {
  cmake --build "$build" -j "$jobs" --target fuzz_targets >"$build/build.log" 2>&1 && return
  grep -E -A 12 '^FAILED:' "$build/build.log" | head -80 >&2 || true
  echo "fuzz build failed: see $build/build.log" >&2
  return 1
}
phase "fuzz build" fuzz_build

seeds="$build/seeds"
rm -rf "$seeds"
rm -rf "$build/read_limit"
mkdir -p "$seeds" "$build/corpus" "$build/artifacts" "$build/logs" "$build/read_limit"
seed_dir() { mkdir -p "$seeds/$1"; echo "$seeds/$1"; }
data="$top/tests/data"
example="$top/examples/minimal"

# Control files as they are, and as plain names for the load (which only
# takes inputs without folders: see fuzz_setup_load.cpp).
d=$(seed_dir fuzz_control_compiler)
n=0
for f in "$example/run.ctl" $(find "$data" -name '*.ctl' -o -name '*.intern'); do cp "$f" "$d/seed$((n += 1))"; done
d=$(seed_dir fuzz_setup_load)
for f in "$example/run.ctl" "$data/tiny_catchment/run.ctl" "$data/app/minimal/run.ctl"; do
  n=$((n + 1))
  grep -v -e '^#' -e '^\$set' "$f" | sed -E 's#\$[A-Za-z_]+//##g; s#[^ ]*/##g; s#[/~]##g' > "$d/seed$n"
done

d=$(seed_dir fuzz_grid_reader)
for f in $(find "$example" "$data" -name '*.asc'); do cp "$f" "$d/seed$((n += 1))"; done
d=$(seed_dir fuzz_stack_reader)
"$python" - "$seeds" <<'PY'
import struct, sys
grid = f"{sys.argv[1]}/fuzz_grid_reader"
stack = f"{sys.argv[1]}/fuzz_stack_reader"
# Binary grids on the model grid and off it (resampled), double and single.
for name, head in (("on", [3, 2, 1000, 2000, 100, -9999]), ("off", [4, 3, 950, 1980, 70, -9999])):
    cells = int(head[0] * head[1])
    open(f"{grid}/bin_double_{name}", "wb").write(struct.pack("<%dd" % (6 + cells), *head, *range(cells)))
    open(f"{grid}/bin_single_{name}", "wb").write(struct.pack("<%df" % (6 + cells), *head, *range(cells)))
# Stacks of three levels: ASCII, binary double and single.
head = [3, 2, 1000, 2000, 100, -9999, 0, 0, 0, 0, 0, 2]
values = [i * 0.5 for i in range(3 * 2 * 3)]
keys = ["stack_ncols", "nrows", "xll", "yll", "cs", "nodata", "cnt", "min", "max", "sum", "average", "numlevels"]
text = "".join(f"{k}\t{v:f}\n" for k, v in zip(keys, head)) + "".join(f"{v:g}\n" for v in values)
open(f"{stack}/ascii", "w").write(text)
open(f"{stack}/double", "wb").write(struct.pack("<%dd" % (12 + len(values)), *head, *values))
open(f"{stack}/single", "wb").write(struct.pack("<%df" % (12 + len(values)), *head, *values))
PY

d=$(seed_dir fuzz_gif_reader)
if command -v convert >/dev/null; then
  "$python" -c 'import sys; sys.stdout.buffer.write(b"P5 12 9 255\n" + bytes((r * 7 + c * 3) % 256 for r in range(9) for c in range(12)))' > "$build/seed.pgm"
  convert "$build/seed.pgm" "$d/plain.gif"
  convert "$build/seed.pgm" -interlace GIF "$d/interlaced.gif"
fi

d=$(seed_dir fuzz_netcdf_reader)
if command -v ncgen >/dev/null; then
  for cdl in "$data"/netcdf/*.cdl; do
    base=$(basename "$cdl" .cdl)
    ncgen -k classic -o "$d/$base.classic" "$cdl"
    ncgen -k nc4 -o "$d/$base.nc4" "$cdl"
  done
  # A stack of two levels on the model grid of 3 x 2 cells.
  printf '%s\n' 'netcdf s { dimensions: t = UNLIMITED ; y = 2 ; x = 3 ;' \
    ' variables: double x(x) ; double y(y) ; double input(t, y, x) ; input:missing_value = -9999. ;' \
    ' data: x = 0.5, 1.5, 2.5 ; y = 1.5, 0.5 ; input = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ; }' > "$build/stack.cdl"
  ncgen -k nc4 -o "$d/stack.nc4" "$build/stack.cdl"
  ncgen -k classic -o "$d/stack.classic" "$build/stack.cdl"
fi

d=$(seed_dir fuzz_time_series)
for f in "$data"/stats/*.txt; do cp "$f" "$d/"; done

d=$(seed_dir fuzz_key_value)
"$python" - "$data/special_output/points.intern" "$d/points" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
start = lines.index("[special_output]") + 3
end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
open(sys.argv[2], "w").write("\n".join(lines[start:end]))
PY

# Data assimilation: the Luxembourg example's lists behind the byte that names their kind.
d=$(seed_dir fuzz_data_assimilation_lists)
lux="$top/examples/luxembourg"
{ printf '\000'; cat "$lux/observed_snow.txt"; } > "$d/example_snow_list"
{ printf '\001'; cat "$lux/upper_sure_levels.txt"; } > "$d/example_levels"

# The silting-up section of its end-to-end fixture, from the method line on.
d=$(seed_dir fuzz_siltingup_section)
"$python" - "$data/siltingup/run.ctl" "$d/fixture" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
start = lines.index("[SiltingUpModel]") + 3
end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
open(sys.argv[2], "w").write("\n".join(lines[start:end]))
PY

# Seeds of targets that bring their own: fuzz/seeds/<target>/.
for own in "$top"/fuzz/seeds/*/; do
  [ -d "$own" ] && cp -r "$own". "$(seed_dir "$(basename "$own")")/"
done

export OMP_NUM_THREADS=1
export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$top/tools/fuzz_lsan.supp:print_suppressions=0"

run_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$build/corpus/$name" "$seeds/$name"
  local asan=$ASAN_OPTIONS timeout=20
  # The evaluator checks its own 100 ms per input (libFuzzer counts whole seconds).
  [[ $name == fuzz_expression ]] && timeout=1
  # The netCDF libraries have no frame pointers: leak stacks need the slow unwinder to be matched.
  [[ $name == *netcdf* ]] && asan="$asan:fast_unwind_on_malloc=0"
  # HDF5 can loop for ever on a damaged netCDF-4 file: the reader's read limit
  # ends this target's process at 5 s, below the timeout, keeping the input in
  # read_limit/ (fuzz_netcdf_reader.cpp). Forked, so that the next job goes on;
  # fork mode would let timeouts and running out of memory pass unless told
  # not to: they, crashes and leaks fail it as they fail the other targets.
  local fork=()
  [[ $name == fuzz_netcdf_reader ]] && fork=(-fork=1 -ignore_timeouts=0 -ignore_ooms=0) &&
    export TARNU_FUZZ_READ_LIMIT_DIR="$build/read_limit"
  (cd "$build/artifacts" && ASAN_OPTIONS=$asan with_scratch_folder "$target" "$build/corpus/$name" "$seeds/$name" "${fork[@]}" -max_total_time="$seconds" \
    -timeout="$timeout" -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" >"$build/logs/$name.log" 2>&1)
}

fuzz_all() {
status=0
pids=()
names=()
for target in "$build"/fuzz/fuzz_*; do
  # Programs only: the shared precompiled header leaves an empty folder beside them.
  [ -f "$target" ] && [ -x "$target" ] || continue
  # The next target starts as soon as one ends (their statuses are kept for the waits below).
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" &
  pids+=($!)
  names+=("$(basename "$target")")
done
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$' || true)
    # A forked run counts its inputs in its last "#N:" line (a job that the
    # read limit ended counts none of its own).
    [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*:' "$build/logs/$name.log" | tail -1 | tr -d '#:' || true)
    [[ $name == fuzz_netcdf_reader ]] &&
      runs="${runs:-?} ($(find "$build/read_limit" -type f | wc -l) inputs stopped at the netCDF read limit)"
    echo "$name: ${runs:-?} executions in ${seconds} s, nothing found"
  else
    status=1
    echo "$name: FAILED, see $build/logs/$name.log and $build/artifacts/" >&2
    grep -m 5 -E 'ERROR|SUMMARY|runtime error' "$build/logs/$name.log" >&2 || true
  fi
done
return $status
}

status=0
phase "fuzzing (${seconds} s a target)" fuzz_all || status=1
if [ $own_table -eq 1 ]; then phase_table; phase_log_remove; fi
exit $status
