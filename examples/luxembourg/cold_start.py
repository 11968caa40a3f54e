"""run.ctl starting cold instead of from the start state spinup.sh made: the
soil columns in equilibrium with their first table, the aquifer at that table,
no snow, canopy water, pond or surface water (spinup.sh starts so; scale.sh
too, since its finer grids have no start state)."""
import re


def cold_start(text):
    """The control text with every read of the start state turned off; exits
    when run.ctl does not read it as expected."""
    for pattern, repl, count in (
            (r"^1(\s+# storages) read from the start state \(spinup\.sh\)", r"0\1 start empty", 2),
            (r"^1(\s+# read control parameter for storage grids)", r"0\1", 2),
            (r"^1(\s+# heads read from the start state)", r"0\1", 1),
            (r"^(surface_storage\.asc SurfStorSiltingUp 0 writecode = 3)", r"\1 readcode = 0 defaultValue = 0", 1),
            (r"^albedo\.asc albedo 0 writecode = 3", "albedo.asc albedo 0 readcode = 0 defaultValue = 0.2 writecode = 3",
             1)):
        text, n = re.subn(pattern, repl, text, flags=re.M)
        if n != count:
            raise SystemExit(f"run.ctl: {pattern!r} found {n} times, not {count}")
    return text
