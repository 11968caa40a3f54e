#!/usr/bin/env bash
# Builds the programs in Release and runs the bundled example.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=OFF
cmake --build "$top/build" -j "$(nproc)" --target tarnuvzo64 tarnuvco64
cd "$top/examples/minimal"
"$top/build/app/tarnuvzo64" run.ctl
