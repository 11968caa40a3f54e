#!/usr/bin/env bash
# Builds the programs in Release and runs the bundled example, Luxembourg's
# winter half-year; its outputs, maps and plots go to examples/luxembourg/out/,
# the water balance table to examples/luxembourg/out/balance.txt. Prints the
# time each part took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
now() { date +%s%N; }
took() { echo "$1 took $(( ($(now) - $2) / 1000000 )) ms"; }
start=$(now)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=OFF
cmake --build "$top/build" -j "$(nproc)" --target tarnuvzo64 tarnuvco64
took "the build" "$start"
cd "$top/examples/luxembourg"
mkdir -p out
start=$(now)
"$top/build/app/tarnuvzo64" run.ctl
took "the run" "$start"
start=$(now)
/usr/bin/python3 soil_temperature.py out --pack >/dev/null
took "the soil temperature grids" "$start"
start=$(now)
/usr/bin/python3 draw_maps.py >/dev/null
took "the maps" "$start"
start=$(now)
/usr/bin/python3 plot_hydrograph.py
/usr/bin/python3 plot_runoff.py
took "the plots" "$start"
start=$(now)
/usr/bin/python3 balance.py out | tee out/balance.txt
took "the balance" "$start"
echo "out/ holds $(du -sh out | cut -f1)"
