#!/usr/bin/env python3
"""The program folder of a kestrin-cli outside the build tree: a copy in a scratch root's usr/bin (as
`dpkg -x` leaves it) measures into $XDG_DATA_HOME/kestrin/graph (~/.local/share when the variable is
unset or relative) and says so on standard error the first time it makes the folder;
--program-folder overrides it; a symbolic link to the build tree's program keeps the build tree's
graph folder. kestrin's setting "Settings/Program Folder" moves the folder and --program-folder
goes before it.

usage: installed_paths_test.py KESTRIN_CLI VELDRIX_SIM KESTRIN
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

CLI, SIM, KESTRIN = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
TRACE = "CMDQVE;\nstart;\nint r;\nr = trace_position(1, 1000, 10);\nend;\n"


def run(program, args, env):
    return subprocess.run([str(program), *args], capture_output=True, text=True, timeout=100, env=env)


def expect(condition, what, r):
    if not condition:
        sys.exit(f"FAIL: {what}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}")


def scratch_env(home, xdg):
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME")}
    env["HOME"] = str(home)
    if xdg is not None:
        env["XDG_DATA_HOME"] = str(xdg)
    return env


def created_line(graph, program="kestrin-cli"):
    return f"{program}: graph folder created: {graph}\n"


def kestrin_setting(tmp):
    """kestrin --export-charts (no display needed) with the setting, then with the option too."""
    config = tmp / "config"
    (config / "Halvorn Co.,Ltd.").mkdir(parents=True)
    (config / "Halvorn Co.,Ltd." / "Orvane.conf").write_text(f"[Settings]\nProgram%20Folder={tmp / 'set' / 'bin'}\n")
    env = scratch_env(tmp / "home", tmp / "xdg")
    env["XDG_CONFIG_HOME"] = str(config)
    r = run(KESTRIN, ["--export-charts", str(tmp / "png")], env)
    expect(created_line(tmp / "set" / "graph", "kestrin") in r.stderr, "kestrin takes the setting", r)
    r = run(KESTRIN, ["--program-folder", str(tmp / "opt" / "bin"), "--export-charts", str(tmp / "png")], env)
    expect(created_line(tmp / "opt" / "graph", "kestrin") in r.stderr, "--program-folder goes before the setting", r)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp).resolve()
        usr_bin = tmp / "root" / "usr" / "bin"
        usr_bin.mkdir(parents=True)
        installed = usr_bin / "kestrin-cli"
        shutil.copy2(CLI, installed)
        shutil.copy2(SIM, usr_bin / "veldrix-sim")
        seq = tmp / "trace.seq"
        seq.write_text(TRACE)

        # A measurement of the installed program lands in the per-user folder, said once.
        graph = tmp / "xdg" / "kestrin" / "graph"
        env = scratch_env(tmp / "home", tmp / "xdg")
        r = run(installed, ["run", "--simulate", "id=1,set=QVE,noise=0", "--time-scale", "50", str(seq)], env)
        expect(r.returncode == 0, "the installed copy runs the trace", r)
        expect(created_line(graph) in r.stderr, "the new graph folder is named", r)
        expect((graph / "trace_pos.txt").is_file(), "the trace is in $XDG_DATA_HOME/kestrin/graph", r)
        expect(not (tmp / "root" / "usr" / "graph").exists(), "nothing beside the installed executable", r)
        r = run(installed, ["report"], env)
        expect(r.returncode == 0 and "graph folder created" not in r.stderr, "an existing folder is not announced", r)

        for what, xdg in (("unset", None), ("relative", "relative/data")):
            home = tmp / f"home-{what}"
            graph = home / ".local" / "share" / "kestrin" / "graph"
            r = run(installed, ["report"], scratch_env(home, xdg))
            expect(created_line(graph) in r.stderr and graph.is_dir(), f"XDG_DATA_HOME {what}: ~/.local/share", r)

        mine = tmp / "mine" / "bin"
        r = run(installed, ["report", "--program-folder", str(mine)], scratch_env(tmp / "home", tmp / "xdg-unused"))
        expect(created_line(tmp / "mine" / "graph") in r.stderr, "--program-folder overrides the installed rule", r)
        expect(not (tmp / "xdg-unused").exists(), "the per-user folder is left alone", r)

        link = tmp / "link" / "kestrin-cli"
        link.parent.mkdir()
        link.symlink_to(CLI.resolve())
        r = run(link, ["report"], scratch_env(tmp / "home-link", tmp / "xdg-link"))
        expect(not (tmp / "xdg-link").exists() and not (tmp / "home-link").exists(),
               "a link to the build tree's program is a build-tree run", r)
        expect((CLI.resolve().parent.parent / "graph").is_dir(), "the build tree's graph folder", r)

        kestrin_setting(tmp)
    print("ok")


if __name__ == "__main__":
    main()
