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

Files of one command go to the compiler a few at a time: each is still a
translation unit of its own, but the compiler starts once for them (clang
took a tenth of a second of processor time to start, a sixth of a file's
parse). A group that fails is compiled again file by file, so that each
file that fails is named with its own words.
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
# Files a compiler run takes at most: the start is paid once for them, and
# a group that fails is compiled again file by file.
GROUP_FILES = 8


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


def groups_of(jobs, workers):
    """The jobs that share a command but their file, in groups of at most
    GROUP_FILES, the largest first; small enough that every worker gets some."""
    by_command = {}
    for job in jobs:
        source, directory, command = job
        key = (directory, tuple(source_placeholder(command, source)))
        by_command.setdefault(key, []).append(job)
    share = max(1, -(-len(jobs) // (2 * max(1, workers))))
    size = max(1, min(GROUP_FILES, share))
    groups = []
    for same in by_command.values():
        n = -(-len(same) // size)
        groups += [same[i::n] for i in range(n)]
    return sorted(groups, key=len, reverse=True)


def source_placeholder(command, source):
    return [None if a == source else a for a in command]


def compile_group(group):
    """(source, code, words) of each file of the group; one compiler run when all pass."""
    if len(group) == 1:
        return [compile_one(group[0])]
    directory, command = group[0][1], group[0][2]
    sources = [job[0] for job in group]
    at = command.index(group[0][0])
    together = command[:at] + sources + command[at + 1:]
    r = subprocess.run(together, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       universal_newlines=True)
    if r.returncode == 0:
        return [(source, 0, "") for source in sources]
    return [compile_one(job) for job in group]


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
        for results in pool.map(compile_group, groups_of(jobs, workers)):
            for source, code, words in results:
                if code != 0:
                    failed.append(source)
                    print("%s does not compile on its own:\n%s" % (source, words), flush=True)
    print("%d files of unity batches after their first compiled on their own, %d failed" % (len(jobs), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
