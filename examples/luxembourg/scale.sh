#!/usr/bin/env bash
# The whole chain of run.ctl on finer cells: how the processor time splits
# between the modules, how much memory a cell takes and how the wall clock
# time falls with the threads.
#
# Usage: bash scale.sh CELLSIZE DAYS     (50 m gives about 10^6 cells)
# Settings from the environment:
#   THREADS  the thread counts to run, in turn (default "1 2 4 8"); the speed-up
#            is against the first
#   CPUS     the processors to pin the runs to (comma list, default all:
#            0,1,...,nproc-1): a run with T threads takes the first T of them
#   PROFILE  1 (default) samples one more run, on the first thread count,
#            with perf (call stacks unwound from a copy of the stack) and
#            splits its processor time between the modules; 0: no perf
#   PERF_HZ  perf's samples per second (default 99)
#   PROGRAM  the Varivazu build (default ../../build/app/tarnuvzo64)
#   FOLDER   the folder of the copy (default scaled_CELLSIZE beside this script)
#
# The folder gets the grids (scale_grids.py; made again only when a
# source is newer), run.ctl with DAYS days from 1 November 2022, the outputs
# of the last run in out/, and the logs and timings of every run; the closing
# table goes to standard output and to summary.txt in the folder.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bash scale.sh CELLSIZE DAYS" >&2
  exit 2
fi
cell=$1
days=$2
case "$cell$days" in *[!0-9.]*) echo "scale.sh: CELLSIZE and DAYS are numbers" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${PROGRAM:-$here/../../build/app/tarnuvzo64}")
threads=${THREADS:-1 2 4 8}
profile=${PROFILE:-1}
read -r -a cpus <<<"$(echo "${CPUS:-$(seq -s, 0 $(($(nproc) - 1)))}" | tr ',' ' ')"
for t in $threads; do
  if [ "$t" -gt "${#cpus[@]}" ]; then
    echo "scale.sh: $t threads but only ${#cpus[@]} processors in CPUS" >&2
    exit 2
  fi
done
[ -x "$program" ] || { echo "scale.sh: no program $program (build tarnuvzo64 first)" >&2; exit 1; }
if [ "$profile" = 1 ] && ! perf record -q -o /dev/null -- true >/dev/null 2>&1; then
  echo "scale.sh: perf cannot sample here; running without the module split" >&2
  profile=0
fi

mkdir -p "${FOLDER:-$here/scaled_$cell}"
dir=$(cd "${FOLDER:-$here/scaled_$cell}" && pwd)
if [ ! -f "$dir/dem.asc" ] || [ -n "$(find "$here/scale_grids.py" "$here"/*.asc -newer "$dir/dem.asc" 2>/dev/null)" ]; then
  /usr/bin/python3 "$here/scale_grids.py" "$here" "$dir" "$cell" > "$dir/grids.txt"
fi
cat "$dir/grids.txt"

# The inputs that are no grids are the example's own.
ln -sfn "$here/meteo" "$dir/meteo"
for f in "$here"/*.txt; do ln -sf "$f" "$dir/$(basename "$f")"; done
/usr/bin/python3 - "$here/run.ctl" "$dir/run.ctl" "$days" "$cell" <<'PY'
import datetime, math, os, re, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from cold_start import cold_start
# the finer grids have no start state
text = cold_start(open(sys.argv[1]).read())
# The control points (row, column): the fine cell at the middle of the 1 km one.
fine = lambda i: 0 if int(i) == 0 else math.floor((int(i) - 0.5) * 1000 / float(sys.argv[4])) + 1
text, n = re.subn(r"\n(\d+) (\d+)( +# control point)",
                  lambda m: f"\n{fine(m.group(1))} {fine(m.group(2))}{m.group(3)}", text)
if n == 0:
    sys.exit("scale.sh: run.ctl has no control point")
end = datetime.date(2022, 11, 1) + datetime.timedelta(days=int(sys.argv[3]) - 1)
block = ("[model_time]\n1      # start hour\n1      # start day\n11     # start month\n2022   # start year\n"
         f"24     # end hour\n{end.day}     # end day\n{end.month}     # end month\n{end.year}   # end year\n")
text, n = re.subn(r"\[model_time\]\n(?:[^\n]*\n){8}", block, text)
if n != 1:
    sys.exit("scale.sh: run.ctl has no [model_time] of eight lines")
open(sys.argv[2], "w").write(text)
PY

cd "$dir"
# One run: $1 threads, $2 the name of its files, $3 the table it adds its
# line to, then the sampler's command, if any.
run() {
  local t=$1 name=$2 table=$3 list load status=0
  shift 3
  list=$(IFS=,; echo "${cpus[*]:0:$t}")
  rm -rf out && mkdir out
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "$name: $t thread(s) on processors $list, load $load ..."
  # perf itself is not pinned, so that it takes no time from the run.
  OMP_NUM_THREADS=$t "$@" taskset -c "$list" \
    /usr/bin/time -f '%e %U %S %M' -o "time_$name.txt" "$program" run.ctl > "run_$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || grep -q 'FATAL: ' "run_$name.log"; then
    echo "scale.sh: the run $name failed ($status); see $dir/run_$name.log and modell_0.log" >&2
    exit 1
  fi
  if grep -qil 'nan' out/*.stat; then
    echo "scale.sh: warning: the run $name wrote NaN into $(grep -il 'nan' out/*.stat | tr '\n' ' ')" >&2
  fi
  echo "$t $list $load $(tail -n 1 "time_$name.txt")" >> "$table"
}

rm -f runs.txt profile.txt
perf_data=
if [ "$profile" = 1 ]; then
  first=${threads%% *}
  run "$first" profile profile.txt perf record -q -F "${PERF_HZ:-99}" -e cpu-clock:u --call-graph dwarf,16384 -o perf.data --
  perf_data="profile.txt perf.data"
fi
for t in $threads; do run "$t" "$t" runs.txt; done

cells=$(sed -n 's/.*, \([0-9]*\) in the country.*/\1/p' grids.txt)
/usr/bin/python3 "$here/scale_report.py" "$cell" "$days" "$cells" runs.txt $perf_data | tee summary.txt
