# Sourced by tools/run_tests.sh and tools/fuzz.sh: `with_scratch_folder
# command...` runs the command (a program) with TMPDIR pointed at a new folder
# of its own below ${TMPDIR:-/tmp}, which it removes when the command ends,
# fails or is interrupted. Every test, fuzz target and tool they start puts
# its scratch there (tests/support/scratch.h, Python's tempfile, mktemp), and
# so do the caches the tools of the tests would keep in the home folder
# (matplotlib's font list, perf's copies of the programs it sampled, which
# grew by every build of every checkout): two passes at once, of one checkout
# or of two, share nothing.
#
# In memory where it may (as root, where a mount namespace of its own can be
# made, and the folder is not on a tmpfs already): a tmpfs is mounted on the
# new folder in a mount namespace of the command's own. On an ext4 /tmp
# mounted with `discard`, each file a run cut short or removed waited for the
# disk, and the method table's runs spent a quarter of their wall time so.
# Nothing is hidden, as the folder was new and empty (a /tmp of the pass's own
# hid a checkout under /tmp from its own tests), and nothing outside the
# command sees the mount. Elsewhere the folder is on disk. Mode 1777, as /tmp:
# some tests run a program as `nobody` in folders below it. It takes the
# EXIT, INT, TERM and HUP traps of its shell while the command runs, and
# clears them after.
with_scratch_folder() {
  local base folder status=0
  base=$(cd "${TMPDIR:-/tmp}" 2>/dev/null && pwd -P) || {
    echo "with_scratch_folder: TMPDIR=${TMPDIR:-/tmp} is no folder to make scratch folders in" >&2
    return 1
  }
  folder=$(mktemp -d "$base/tarnu_pass_XXXXXX") || return 1
  # Removed however the command ends: a signal ends this shell through the
  # EXIT trap once the command has ended.
  # shellcheck disable=SC2064
  trap "rm -rf -- $(printf %q "$folder")" EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  chmod 1777 "$folder"
  # perf takes the folder of its copies from a configuration file alone
  # ($PERF_CONFIG, read instead of ~/.perfconfig), written once the folder
  # is in place.
  local caches=(TMPDIR="$folder" XDG_CACHE_HOME="$folder/.cache" MPLCONFIGDIR="$folder/.matplotlib"
                PERF_CONFIG="$folder/.perfconfig")
  local ready='printf "[buildid]\n\tdir = %s/.perf_buildids\n" "$TMPDIR" >"$PERF_CONFIG" && exec "$@"'
  if [ "$(id -u)" = 0 ] && [ "$(stat -f -c %T "$folder")" != tmpfs ] &&
     unshare -m sh -c 'mount -t tmpfs -o mode=1777 tarnu_pass "$1"' sh "$folder" 2>/dev/null; then
    env "${caches[@]}" unshare -m sh -c 'mount -t tmpfs -o mode=1777 tarnu_pass "$TMPDIR" && '"$ready" sh "$@" ||
      status=$?
  else
    env "${caches[@]}" sh -c "$ready" sh "$@" || status=$?
  fi
  rm -rf -- "$folder"
  trap - EXIT INT TERM HUP
  return $status
}
