#!/usr/bin/python3
"""Compiles every file of a unity build on its own, for syntax alone.

    compile_alone.py BUILD_FOLDER [JOBS]

A unity batch hides a file that does not include what it uses when an
earlier file of the batch did; compiled on its own it fails. The build
folder must have been configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON: each
file of a batch is compiled with its batch's command, `-fsyntax-only` in
place of the object file, so a file costs its parse and none of the code
generation. Files outside the batches, and the first of each batch, are
compiled as on their own by the build itself. Prints each file that fails with the compiler's words; exit 1 then,
2 on a wrong call, else 0.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

INCLUDED = re.compile(r'^#include "([^"]+\.(?:cpp|cc|cxx|c))"\s*$', re.M)
# Options that name an output or a dependency file, with their argument.
WITH_ARGUMENT = {"-o", "-MT", "-MF", "-MQ"}
ALONE = {"-c", "-MD", "-MMD"}


def alone_command(arguments, batch, source):
    """The batch's command for one of its files, syntax only."""
    out = []
    skip = False
    for a in arguments:
        if skip:
            skip = False
            continue
        if a in WITH_ARGUMENT:
            skip = True
            continue
        if a in ALONE:
            continue
        out.append(source if a == batch else a)
    if out and os.path.basename(out[0]) == "ccache":
        out = out[1:]
    return out + ["-fsyntax-only"]


def jobs_of(folder):
    with open(os.path.join(folder, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    jobs = []
    for e in entries:
        batch = e["file"]
        if "/Unity/unity_" not in batch:
            continue
        path = batch if os.path.isabs(batch) else os.path.join(e["directory"], batch)
        with open(path, encoding="utf-8") as f:
            sources = INCLUDED.findall(f.read())
        arguments = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        # The first file of a batch is compiled as on its own by the batch itself.
        for source in sources[1:]:
            jobs.append((source, e["directory"], alone_command(arguments, batch, source)))
    return jobs


def compile_one(job):
    source, directory, command = job
    r = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       universal_newlines=True)
    return source, r.returncode, r.stdout


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and not argv[2].isdigit()):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    folder = argv[1]
    if not os.path.isfile(os.path.join(folder, "compile_commands.json")):
        print("compile_alone.py: %s has no compile_commands.json (configure it with "
              "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" % folder, file=sys.stderr)
        return 2
    jobs = jobs_of(folder)
    workers = int(argv[2]) if len(argv) == 3 else os.cpu_count() or 1
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max(1, workers)) as pool:
        for source, code, words in pool.map(compile_one, jobs):
            if code != 0:
                failed.append(source)
                print("%s does not compile on its own:\n%s" % (source, words), flush=True)
    print("%d files of unity batches after their first compiled on their own, %d failed" % (len(jobs), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
