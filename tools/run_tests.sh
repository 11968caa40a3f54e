#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a Release build (g++ -Wall
# -Wextra) and one with AddressSanitizer and UndefinedBehaviorSanitizer at -O1
# (ASan's advice: about twice as fast as -O0, same findings), with clang when
# present. Both are unity builds; after the sanitizer build every file of its
# batches is compiled on its own for syntax (see README, "Build"); ccache is
# used when present. Prints the time of each build, check and test pass at
# its end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/phases.sh"
source "$top/tools/scratch.sh"
own_table=0
[ -s "$TARNU_PHASE_LOG" ] || own_table=1
jobs=$(nproc)
# Transparent huge pages for what glibc's malloc hands out, where the kernel
# gives them on request ("madvise"): clang parsed a file in a quarter less
# time, and a Release test program ran in a sixth less; no result changes.
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}

# Ninja when present, for a new build folder only (a folder keeps its generator).
configure() {
  local dir=$1 gen=()
  shift
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then gen=(-G Ninja); fi
  cmake -S "$top" -B "$dir" "${gen[@]}" "$@"
}

configure "$top/build" -DCMAKE_BUILD_TYPE=Release -DTARNU_TESTS=ON
phase "release build" cmake --build "$top/build" -j "$jobs"
# Each test pass puts its scratch in a folder of its own, in memory where it
# may mount one (tools/scratch.sh).
phase "release tests" with_scratch_folder ctest --test-dir "$top/build" -j "$jobs" --output-on-failure --timeout 600

# A unity build like the Release one: compiled file by file it took twice the
# processor time, most of it the parse of every file's headers. That parse
# alone is the check that every file includes what it uses
# (tools/compile_alone.py after the build, libraries and test programs). With clang the fuzz targets are
# built beside the tests for the gate's short run of tools/fuzz.sh: only
# their own files carry libFuzzer's coverage instrumentation, whose callbacks
# made the example run 2.7 times as long when the libraries carried it too.
san=(-DCMAKE_BUILD_TYPE=Debug -DTARNU_SANITIZE=ON -DTARNU_TESTS=ON -DTARNU_UNITY=ON -DTARNU_UNITY_TESTS=ON
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
compiler=g++
if command -v clang++ >/dev/null; then
  compiler=clang
  san+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARNU_FUZZ=ON
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only")
else
  san+=(-DTARNU_FUZZ=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1")
fi
# A folder made by the other compiler cannot switch: start it anew.
cache="$top/build-asan/CMakeCache.txt"
if [ -f "$cache" ] &&
   [ "$(grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang' "$cache" && echo clang || echo g++)" != $compiler ]; then
  rm -rf "$top/build-asan"
fi
configure "$top/build-asan" "${san[@]}"
phase "sanitizer build" cmake --build "$top/build-asan" -j "$jobs"
phase "every file on its own" python3 "$top/tools/compile_alone.py" "$top/build-asan" "$jobs"
# Leaks are checked at the end of every test program and of every run of the
# programs the tests start, which inherit these options: a run that stops
# with an error must free what it made, as a normal end does.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  phase "sanitizer tests" with_scratch_folder ctest --test-dir "$top/build-asan" -j "$jobs" --output-on-failure --timeout 900

if [ $own_table -eq 1 ]; then phase_table; phase_log_remove; fi
exit 0
