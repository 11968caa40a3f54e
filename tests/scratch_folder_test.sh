#!/usr/bin/env bash
# The test command's scratch rule (tools/scratch.sh): a pass runs with TMPDIR
# at a new folder of its own below the TMPDIR it was given, mode 1777, in
# memory where it may mount one, and removed when the pass ends, fails or is
# interrupted. Nothing is hidden from the pass: a checkout beside its TMPDIR,
# as one below /tmp is beside /tmp's scratch, stays in view. Tried below
# $TMPDIR and, where that is another file system, below /tmp, where a
# checkout made with `mktemp -d` lands and where the folder may be put in
# memory even while this test runs inside a pass in memory.
set -euo pipefail
src=$1
source "$src/tools/scratch.sh"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# A stand-in checkout and a TMPDIR of its own beside it, in `top`.
try_below() {
  local top checkout status seen inner
  top=$(mktemp -d "$1/tarnu_scratch_test_XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf -- $(printf %q "$top")" EXIT
  checkout="$top/ci"
  mkdir -p "$checkout/build" "$top/tmp"
  echo kept >"$checkout/build/CTestTestfile.cmake"
  local memory=0
  [ "$(id -u)" = 0 ] && [ "$(stat -f -c %T "$top/tmp")" != tmpfs ] &&
    unshare -m sh -c 'mount -t tmpfs none "$1"' sh "$top/tmp" 2>/dev/null && memory=1

  # What the pass sees, written to files beside it; it waits for "go" so that
  # its folder can be looked at from outside while it runs.
  status=0
  (TMPDIR="$top/tmp" with_scratch_folder sh -c '
      set -e
      c=$1
      echo "$TMPDIR" >"$c/../tmpdir"
      stat -c %a "$TMPDIR" >"$c/../mode"
      stat -f -c %T "$TMPDIR" >"$c/../kind"
      ls -A "$TMPDIR" | grep -vx .perfconfig | wc -l >"$c/../entries"
      printf "%s\n" "$XDG_CACHE_HOME" "$MPLCONFIGDIR" "$(sed -n "s/^[[:space:]]*dir = //p" "$PERF_CONFIG")" >"$c/../caches"
      cat "$c/build/CTestTestfile.cmake" >"$c/../checkout"
      touch "$TMPDIR/made_inside"
      : >"$c/../ready"
      while [ ! -e "$c/../go" ]; do sleep 0.05; done
      exit 7' sh "$checkout") &
  inner=$!
  for _ in $(seq 200); do [ -e "$top/ready" ] && break; sleep 0.05; done
  seen=$(cat "$top/tmpdir" 2>/dev/null || true)
  [ -e "$top/ready" ] || fail "$1: the pass did not start"
  case $seen in "$top/tmp/tarnu_pass_"??????) ;; *) fail "$1: TMPDIR of the pass is '$seen'" ;; esac
  [ "$(cat "$top/mode" 2>/dev/null)" = 1777 ] || fail "$1: mode $(cat "$top/mode" 2>/dev/null), not 1777"
  [ "$(cat "$top/entries" 2>/dev/null)" = 0 ] || fail "$1: the folder was not new and empty"
  [ "$(cat "$top/checkout" 2>/dev/null)" = kept ] || fail "$1: the checkout beside TMPDIR was hidden from the pass"
  # The caches the tests' tools keep in the home folder: in the pass's folder.
  while read -r cache; do
    case $cache in "$seen"/?*) ;; *) fail "$1: a cache of the home folder at '$cache', not below $seen" ;; esac
  done <"$top/caches"
  [ "$(wc -l <"$top/caches")" = 3 ] || fail "$1: $(wc -l <"$top/caches") caches named, not 3"
  if [ $memory = 1 ]; then
    [ "$(cat "$top/kind")" = tmpfs ] || fail "$1: as root, the folder was not in memory"
    [ ! -e "$seen/made_inside" ] || fail "$1: the mount in memory was seen outside the pass"
  fi
  : >"$top/go"
  wait "$inner" || status=$?
  [ $status = 7 ] || fail "$1: the pass's status came back as $status, not 7"
  [ -z "$seen" ] || [ ! -e "$seen" ] || fail "$1: $seen left after the pass"

  # Stopped by a signal to its whole process group, as a scheduler stops a
  # job (^C does so too, but a job started in the background ignores SIGINT).
  rm -f "$top/ready" "$top/tmpdir"
  setsid bash -c 'source "$1/tools/scratch.sh"; TMPDIR=$2/tmp with_scratch_folder sh -c "echo \$TMPDIR >$2/tmpdir; : >$2/ready; exec sleep 60"' \
    sh "$src" "$top" 2>"$top/stopped.err" &
  inner=$!
  for _ in $(seq 200); do [ -e "$top/ready" ] && break; sleep 0.05; done
  seen=$(cat "$top/tmpdir" 2>/dev/null || true)
  kill -TERM -- "-$inner" 2>/dev/null || true
  status=0
  wait "$inner" || status=$?
  [ -n "$seen" ] && [ ! -e "$seen" ] || fail "$1: '$seen' left after an interrupted pass"
  [ $status != 0 ] || fail "$1: an interrupted pass ended with 0"
  [ -z "$(ls -A "$top/tmp")" ] || fail "$1: left in TMPDIR: $(ls -A "$top/tmp")"

  rm -rf -- "$top"
  trap - EXIT
}

base=$(cd "${TMPDIR:-/tmp}" && pwd -P)
try_below "$base"
if [ "$(stat -c %d "$base")" != "$(stat -c %d /tmp)" ]; then try_below /tmp; fi
[ $failures = 0 ] && echo "every scratch check held"
exit $((failures > 0))
