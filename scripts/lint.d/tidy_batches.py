#!/usr/bin/env python3
"""Runs clang-tidy over the build's sources in batches.

clang-tidy's checks walk every declaration of a translation unit, the
standard library's and GLib's included, and most of its time goes there
rather than into the project's own code: one app file takes ~6 s to parse and
~35 s to check. Files built with the same flags are therefore checked
together, a few per translation unit (a generated file that includes them),
so the shared headers are walked once per batch instead of once per file.
Every check still runs on every line of the project's files: the findings in
an included source file are reported as they are for the file alone
(HeaderFilterRegex covers core/ and app/). The build compiles these files
in unity batches, so a name local to one file is unique in its library and
any batch of them compiles together; one that does not all the same (a
compile error in the batch) is checked again file by file.

  tidy_batches.py COMPILE_COMMANDS WORKDIR JOBS BATCH_SIZE PATH_REGEX [clang-tidy args...]

Prints the findings and exits 1 if there are any.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys


def strip_pch(args):
    """The build's precompiled headers are the compiler's own format: clang-tidy
    reads each file with the includes it names itself, as written."""
    kept, i = [], 0
    while i < len(args):
        a = args[i]
        if a == "-Winvalid-pch":
            i += 1
        elif a == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx"):
            i += 2
        elif a == "-Xclang" and i + 3 < len(args) and args[i + 1] in ("-include-pch", "-include") \
                and "cmake_pch.hxx" in args[i + 3]:
            i += 4
        else:
            kept.append(a)
            i += 1
    return kept


def flags_without_file(args, source):
    """The compile command with the source, the object and -c taken out: files
    whose remaining flags are equal can share a translation unit."""
    out, i = [], 0
    while i < len(args):
        a = args[i]
        if a in ("-o", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a in ("-c", "-MD", "-MMD") or a == source:
            i += 1
            continue
        out.append(a)
        i += 1
    return out


UNITY_SOURCE = re.compile(r"/Unity/unity_\d+_(cxx|c)\.(cxx|c)$")
UNITY_MEMBER = re.compile(r'^#include "([^"]+)"')


def unity_members(src):
    """The sources a unity build's batch file includes (CMake writes one
    `#include "<absolute path>"` a source), checked as the files they are; any
    other source stands for itself."""
    if not UNITY_SOURCE.search(src):
        return [src]
    with open(src) as f:
        return [m.group(1) for m in map(UNITY_MEMBER.match, f) if m]


def run_tidy(db, path, extra):
    cmd = ["clang-tidy", "-quiet", "-p", db, *extra, path]
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def main():
    db_in, work, jobs, batch_size, regex = sys.argv[1:6]
    extra = sys.argv[6:]
    jobs, batch_size = int(jobs), int(batch_size)
    pattern = re.compile(regex)
    entries = json.load(open(db_in))

    singles, groups = [], {}
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        args = strip_pch(args)
        src = e["file"] if os.path.isabs(e["file"]) else os.path.join(e["directory"], e["file"])
        flags = flags_without_file(args, e["file"])
        for member in unity_members(src):
            singles.append({"directory": e["directory"], "file": member,
                            "command": shlex.join(flags + ["-c", member])})
            if pattern.search(member):
                groups.setdefault((e["directory"], shlex.join(flags)), []).append(member)

    os.makedirs(os.path.join(work, "batches"), exist_ok=True)
    counter = iter(range(1_000_000))

    def write_unity(members):
        unity = os.path.join(work, "batches", f"batch{next(counter):03d}.cpp")
        with open(unity, "w") as f:
            for m in members:
                f.write(f'#include "{m}"  // NOLINT(bugprone-suspicious-include)\n')
        return unity

    db = list(singles)
    batches = []  # (unity path, member files)
    for (directory, flags), files in sorted(groups.items()):
        files.sort()
        for start in range(0, len(files), batch_size):
            members = files[start:start + batch_size]
            unity = write_unity(members)
            db.append({"directory": directory, "file": unity, "command": flags + " -c " + shlex.quote(unity)})
            batches.append((unity, members))
    with open(os.path.join(work, "compile_commands.json"), "w") as f:
        json.dump(db, f, indent=1)

    def check(batch):
        unity, members = batch
        rc, out = run_tidy(work, unity, extra)
        if rc != 0 and "[clang-diagnostic-error]" in out and len(members) > 1:
            # The files clash when read together: each file alone.
            results = [run_tidy(work, m, extra) for m in members]
            return max(r[0] for r in results), "".join(r[1] for r in results), True
        return rc, out, False

    status, split = 0, 0
    # The largest batches first, so the last one to finish is a small one.
    order = sorted(batches, key=lambda b: -sum(os.path.getsize(m) for m in b[1]))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for rc, out, was_split in pool.map(check, order):
            split += was_split
            if rc != 0:
                status = 1
            sys.stdout.write(out)
    n = sum(len(b[1]) for b in batches)
    print(f"clang-tidy: {n} files in {len(batches)} batches"
          + (f", {split} checked file by file" if split else ""), file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
