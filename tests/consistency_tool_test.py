#!/usr/bin/python3
"""The consistency tool's answers to a user's mistakes: one line naming the
cause and exit 2, before the runs where the mistake can be seen before them;
and to a signal: its member runs ended, their folders removed, one line.

    consistency_tool_test.py TARNUVCO64

Most cases give a stand-in for the Varivazu program: it prints the banner's
version line when started alone and, given a control file, notes that it ran
and fails as a run that stops in its set-up does. So a case that must be
refused before the runs shows whether a run was started. The signal cases'
stand-in notes its process id and sleeps, as a long run would.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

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

SLOW_STAND_IN = """#!/bin/sh
if [ $# -eq 0 ]; then echo "Version: Varivazu 11.00.10d"; exit 0; fi
echo $$ >> "{marker}"
exec sleep 300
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
MAKE_TWO = ["make", "--program", "PROGRAM", "--members", "2", "--extra", "0", "--days", "1", "--jobs", "2"]


# name, what the folder gets before the call (a cache, a file in the way, or
# "signal": the slow stand-in, the signal sent once "members" runs started),
# arguments after the tool's command (PROGRAM: the stand-in, TOPMODEL: the
# TOPMODEL build, SCRATCH: the case's folder), the text its one line must
# hold, whether a run may start.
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
    ("cache value not a number", {"cache": json.dumps({"values": {"QD country": [1.0, float("nan"), 1.2]}})},
     ["check", "PROGRAM", "--days", "1"], "'QD country' holds nan, not a finite number: run `tools/consistency.py",
     False),
    ("cache value infinite", {"cache": '{"values": {"QD country": [1.0, 1.1, Infinity]}}'},
     ["check", "PROGRAM", "--days", "1"], "'QD country' holds inf, not a finite number", False),
    ("save onto the program under test", {"cache": GOOD_CACHE},
     ["check", "PROGRAM", "--days", "1", "--save", "PROGRAM"], "is the program under test", False),
    ("save onto the cache", {"cache": GOOD_CACHE},
     ["check", "PROGRAM", "--days", "1", "--save", "CACHE"], "is the ensemble cache", False),
    ("make ended by SIGTERM", {"signal": signal.SIGTERM, "members": 2}, MAKE_TWO,
     "ended by SIGTERM: the member runs were stopped and their folders removed", True),
    ("check ended by SIGHUP", {"cache": GOOD_CACHE, "signal": signal.SIGHUP, "members": 1},
     ["check", "PROGRAM", "--days", "1"], "ended by SIGHUP: the member runs were stopped", True),
]


def started_members(marker, count, tool):
    """The process ids of the members, once count of them run (or the tool ended)."""
    deadline = time.time() + 120
    while time.time() < deadline and tool.poll() is None:
        if os.path.exists(marker):
            with open(marker) as f:
                pids = [int(line) for line in f if line.strip()]
            if len(pids) >= count:
                return pids
        time.sleep(0.05)
    return []


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # an ended member the tool has not reaped counts as ended
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def run_case(setup, argv, env, marker):
    """The tool's exit code and output, and the problems a signal case shows."""
    if "signal" not in setup:
        r = subprocess.run([sys.executable, TOOL] + argv, env=env, capture_output=True, text=True, timeout=600)
        return r.returncode, r.stdout + r.stderr, []
    tool = subprocess.Popen([sys.executable, TOOL] + argv, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    pids = started_members(marker, setup["members"], tool)
    problems = [] if pids else ["the members did not start"]
    tool.send_signal(setup["signal"])
    try:
        output = tool.communicate(timeout=60)[0]
    except subprocess.TimeoutExpired:
        tool.kill()
        output = tool.communicate()[0]
        problems.append("the tool did not end within 60 s of the signal")
    running = [pid for pid in pids if alive(pid)]
    if running:
        problems.append("%d member runs still running" % len(running))
    for pid in running:
        os.kill(pid, signal.SIGKILL)
    left = os.listdir(env["TMPDIR"])
    if left:
        problems.append("left in the temporary folder: %s" % " ".join(sorted(left)))
    return tool.returncode, output, problems


def main(topmodel):
    failures = 0
    name_of_cache = cache_name()
    for name, setup, args, expected, may_run in CASES:
        with tempfile.TemporaryDirectory(prefix="tarnu-consistency-case-") as scratch:
            marker = os.path.join(scratch, "ran")
            program = os.path.join(scratch, "tarnuvzo64")
            write(program, (SLOW_STAND_IN if "signal" in setup else STAND_IN).format(marker=marker))
            os.chmod(program, 0o755)
            with open(program, "rb") as f:
                stand_in = f.read()
            cache_home = os.path.join(scratch, "cache")
            cache = os.path.join(cache_home, "tarnu-obl", name_of_cache)
            if "cache" in setup:
                write(cache, setup["cache"])
            if "file" in setup:
                write(os.path.join(scratch, setup["file"]), "not a folder\n")
            os.makedirs(os.path.join(scratch, "tmp"))
            swap = {"PROGRAM": program, "TOPMODEL": topmodel, "CACHE": cache}
            argv = [swap.get(a, a.replace("SCRATCH", scratch)) for a in args]
            env = dict(os.environ, XDG_CACHE_HOME=cache_home, TMPDIR=os.path.join(scratch, "tmp"))
            code, output, problems = run_case(setup, argv, env, marker)
            lines = output.strip().split("\n")
            want = expected.replace("SCRATCH", scratch)
            ran = os.path.exists(marker)
            exit_code = 128 + setup["signal"] if "signal" in setup else 2
            if code != exit_code:
                problems.append("exit %d, not %d" % (code, exit_code))
            if len(lines) != 1 or want not in lines[0]:
                problems.append("not one line holding %r" % want)
            if ran and not may_run:
                problems.append("a run started before the mistake was seen")
            with open(program, "rb") as f:
                if f.read() != stand_in:
                    problems.append("the program under test was written over")
            if "cache" in setup:
                with open(cache) as f:
                    if f.read() != setup["cache"]:
                        problems.append("the cache was written over")
            if problems:
                failures += 1
                print("FAILED %s: %s\n%s" % (name, "; ".join(problems), output))
            else:
                print("ok %s: %s" % (name, lines[0]))
    print("%d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
