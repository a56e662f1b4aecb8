#!/usr/bin/env python3
"""--version of kestrin, kestrin-cli and veldrix-sim prints the project's version (without a
display), kestrin-cli names a subcommand or option it does not know (and the one meant) or a bad time
scale in one prefixed line, with the usage exit status 2, and the
window without a display says so in one line and ends with 1.

usage: usage_test.py VERSION KESTRIN KESTRIN_CLI VELDRIX_SIM
"""
import os
import subprocess
import sys
from pathlib import Path

VERSION = sys.argv[1]
PROGRAMS = [Path(p) for p in sys.argv[2:5]]
CLI = PROGRAMS[1]


def run(args, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(extra)
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=60, env=env)


def expect(condition, what, r):
    if not condition:
        sys.exit(f"FAIL: {what}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}")


def main():
    for program in PROGRAMS:
        r = run([program, "--version"])
        expect(r.returncode == 0 and r.stdout == f"{program.name} {VERSION}\n", f"{program.name} --version", r)

    for args, said in ((["frobnicate"], "unknown subcommand: frobnicate"),
                       (["rnu", "file.seq"], "unknown subcommand: rnu"),
                       ([], "A subcommand is required"),
                       (["run", "--timout", "5", "x.seq"], "unknown option --timout (did you mean --timeout?)"),
                       (["list", "--frobnicate"], "unknown option --frobnicate\n"),
                       (["run", "--time-scale", "0", "x.seq"], "0 is not a time scale: give a number above 0")):
        r = run([CLI, *args])
        # Every usage error: one line with the program's prefix, then where to find help.
        expect(r.returncode == 2 and said in r.stderr and r.stderr.startswith("kestrin-cli: ")
               and r.stderr.count("\n") == 2 and "x.seq" not in r.stderr,
               f"kestrin-cli {' '.join(args)}: {said}", r)

    kestrin = PROGRAMS[0]
    for extra, said in (({}, "no display is set"), ({"DISPLAY": ":97"}, "the display :97 cannot be reached")):
        r = run([kestrin], XDG_RUNTIME_DIR=os.environ.get("XDG_RUNTIME_DIR", "/tmp"), **extra)
        lines = r.stderr.splitlines()
        expect(r.returncode == 1 and len(lines) == 1 and lines[0].startswith("kestrin: ") and said in lines[0],
               f"kestrin without a display ({said})", r)
    print("ok")


if __name__ == "__main__":
    main()
