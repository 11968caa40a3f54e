#!/usr/bin/python3
"""The consistency tool's answers to a user's mistakes: one line naming the
cause and exit 2, before the runs where the mistake can be seen before them.

    consistency_tool_test.py TARNUVCO64

Most cases give a stand-in for the Varivazu program: it prints the banner's
version line when started alone and, given a control file, notes that it ran
and fails as a run that stops in its set-up does. So a case that must be
refused before the runs shows whether a run was started.
"""
import json
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(TOP, "tools", "consistency.py")
DAYS = 1

STAND_IN = """#!/bin/sh
if [ $# -eq 0 ]; then echo "Version: Varivazu 11.00.10d"; exit 0; fi
echo ran >> "{marker}"
printf '%s\\n' "initializing module evapotranspiration" "" \\
  "---------------- !!! ERROR !!!  --------------------------" "soil_storage not found in memory," \\
  "These data are needed within evapotranspiration" "Program aborted with exit code 33"
exit 33
"""


def cache_name():
    """The name the tool gives the cache of a cut of DAYS (a hash of the example)."""
    sys.path.insert(0, os.path.dirname(TOOL))
    import consistency
    return os.path.basename(consistency.cache_path(DAYS))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


GOOD_CACHE = json.dumps({"values": {"QD country": [1.0, 1.1, 1.2]}})


# name, what the folder gets before the call, arguments after the tool's
# command (PROGRAM: the stand-in, TOPMODEL: the TOPMODEL build, SCRATCH: the
# case's folder), the text its one line must hold, whether a run may start.
CASES = [
    ("save into a folder that does not exist", {"cache": GOOD_CACHE},
     ["check", "PROGRAM", "--days", "1", "--save", "SCRATCH/missing/summary.json"],
     "its folder SCRATCH/missing does not exist", False),
    ("save onto a folder", {"cache": GOOD_CACHE},
     ["check", "PROGRAM", "--days", "1", "--save", "SCRATCH"], "--save SCRATCH is a folder", False),
    ("cache location is a file", {"file": "cache/tarnu-obl"},
     ["make", "--program", "PROGRAM", "--members", "2", "--extra", "0", "--days", "1", "--jobs", "2"],
     "the cache folder SCRATCH/cache/tarnu-obl cannot be made", False),
    ("cache file cut short", {"cache": GOOD_CACHE[:20]},
     ["check", "PROGRAM", "--days", "1"], "cannot be read (Unterminated string", False),
    ("cache file without values", {"cache": json.dumps({"program": "x", "members": 3})},
     ["check", "PROGRAM", "--days", "1"], "holds no ensemble values: run `tools/consistency.py make --days 1`",
     False),
    ("cache values of one member", {"cache": json.dumps({"values": {"QD country": [1.0]}})},
     ["check", "PROGRAM", "--days", "1"], "'QD country' holds no list of two or more numbers", False),
    ("TOPMODEL program checked", {"cache": GOOD_CACHE},
     ["check", "TOPMODEL", "--days", "1"], "is the TOPMODEL build (tarnuvco64)", False),
    ("TOPMODEL program makes", {},
     ["make", "--program", "TOPMODEL", "--members", "2", "--extra", "0", "--days", "1"],
     "is the TOPMODEL build (tarnuvco64)", False),
    ("run that fails", {"cache": GOOD_CACHE},
     ["check", "PROGRAM", "--days", "1"], "ended with 33: soil_storage not found in memory,", True),
]


def main(topmodel):
    failures = 0
    name_of_cache = cache_name()
    for name, setup, args, expected, may_run in CASES:
        with tempfile.TemporaryDirectory(prefix="tarnu-consistency-case-") as scratch:
            marker = os.path.join(scratch, "ran")
            program = os.path.join(scratch, "tarnuvzo64")
            write(program, STAND_IN.format(marker=marker))
            os.chmod(program, 0o755)
            cache_home = os.path.join(scratch, "cache")
            if "cache" in setup:
                write(os.path.join(cache_home, "tarnu-obl", name_of_cache), setup["cache"])
            if "file" in setup:
                write(os.path.join(scratch, setup["file"]), "not a folder\n")
            swap = {"PROGRAM": program, "TOPMODEL": topmodel}
            argv = [swap.get(a, a.replace("SCRATCH", scratch)) for a in args]
            env = dict(os.environ, XDG_CACHE_HOME=cache_home)
            r = subprocess.run([sys.executable, TOOL] + argv, env=env, capture_output=True, text=True, timeout=600)
            lines = (r.stdout + r.stderr).strip().split("\n")
            want = expected.replace("SCRATCH", scratch)
            ran = os.path.exists(marker)
            problems = []
            if r.returncode != 2:
                problems.append("exit %d, not 2" % r.returncode)
            if len(lines) != 1 or want not in lines[0]:
                problems.append("not one line holding %r" % want)
            if ran and not may_run:
                problems.append("a run started before the mistake was seen")
            if problems:
                failures += 1
                print("FAILED %s: %s\n%s%s" % (name, "; ".join(problems), r.stdout, r.stderr))
            else:
                print("ok %s: %s" % (name, lines[0]))
    print("%d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
