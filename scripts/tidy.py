#!/usr/bin/env python3
"""clang-tidy-14 over every translation unit of a compile database that lies
in this repository, in parallel; exits 1 on any diagnostic.

    scripts/tidy.py BUILD_DIR [-j N] [FILE...]

A unit whose preprocessed text (comments kept, so NOLINTs count), command
and .clang-tidy files are unchanged since a clean run is not checked again:
BUILD_DIR/tidy-cache holds one stamp per clean unit.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys

TIDY = "clang-tidy-14"
ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))


def arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_command(entry):
    """The unit's compile command made to print its preprocessed text."""
    args = arguments(entry)
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        out.append(a)
    return out + ["-E", "-C", "-o", "-"]


def tidy_configs(path):
    """Every .clang-tidy file that applies to `path`, outermost first."""
    found = []
    d = os.path.dirname(path)
    while True:
        f = os.path.join(d, ".clang-tidy")
        if os.path.isfile(f):
            found.append(f)
        if d == ROOT or d == os.path.dirname(d):
            break
        d = os.path.dirname(d)
    return list(reversed(found))


def key(entry, version):
    h = hashlib.sha256()
    h.update(version)
    for f in tidy_configs(entry["file"]):
        with open(f, "rb") as c:
            h.update(f.encode() + b"\0" + c.read())
    h.update("\0".join(arguments(entry)).encode())
    pre = subprocess.run(preprocess_command(entry), cwd=entry["directory"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if pre.returncode != 0:
        return None
    h.update(pre.stdout)
    return h.hexdigest()


def check(entry, build, cache, version):
    stamp_key = key(entry, version)
    stamp = os.path.join(cache, stamp_key) if stamp_key else None
    if stamp and os.path.exists(stamp):
        return entry["file"], True, "", True
    run = subprocess.run([TIDY, "-p", build, "--quiet", entry["file"]],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    text = run.stdout.decode(errors="replace")
    # clang-tidy prints "N warnings generated." for what it filtered out.
    lines = [l for l in text.splitlines() if not l.endswith(" generated.")]
    clean = run.returncode == 0 and not any(": warning: " in l or ": error: " in l for l in lines)
    if clean and stamp:
        open(stamp, "w").close()
    return entry["file"], clean, "\n".join(lines), False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count())
    parser.add_argument("files", nargs="*")
    opts = parser.parse_intermixed_args()
    build = os.path.realpath(opts.build)
    with open(os.path.join(build, "compile_commands.json")) as f:
        db = json.load(f)
    entries = []
    seen = set()
    wanted = {os.path.realpath(f) for f in opts.files}
    for e in db:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if not path.startswith(ROOT + os.sep) or path.startswith(build + os.sep):
            continue
        if (wanted and path not in wanted) or path in seen:
            continue
        seen.add(path)
        e["file"] = path
        entries.append(e)
    if not entries:
        print("tidy: no translation unit of this repository in " + build)
        return 1
    cache = os.path.join(build, "tidy-cache")
    os.makedirs(cache, exist_ok=True)
    version = subprocess.run([TIDY, "--version"], stdout=subprocess.PIPE, check=True).stdout
    failed = []
    cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.j)) as pool:
        jobs = [pool.submit(check, e, build, cache, version) for e in entries]
        for job in concurrent.futures.as_completed(jobs):
            path, clean, text, hit = job.result()
            cached += hit
            if not clean:
                failed.append(path)
                print(text, flush=True)
    rel = [os.path.relpath(p, ROOT) for p in sorted(failed)]
    print(f"tidy: {len(entries)} translation units ({cached} unchanged since a clean run), "
          f"{len(failed)} with diagnostics{': ' + ' '.join(rel) if rel else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
