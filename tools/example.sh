#!/usr/bin/env bash
# Builds the programs in Release and runs the bundled example, Luxembourg's
# winter half-year; its outputs and maps go to examples/luxembourg/out/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=OFF
cmake --build "$top/build" -j "$(nproc)" --target tarnuvzo64 tarnuvco64
cd "$top/examples/luxembourg"
mkdir -p out
start=$(date +%s%N)
"$top/build/app/tarnuvzo64" run.ctl
echo "the run took $(( ($(date +%s%N) - start) / 1000000 )) ms"
if command -v gdaldem >/dev/null; then bash show.sh; else /usr/bin/python3 soil_temperature.py; /usr/bin/python3 plot_hydrograph.py; fi
