#!/usr/bin/env python3
"""kestrin-cli design on parameter files written here: a file that is no parameter file, or holds a
value that is not one finite number, is refused at its line with status 2 and nothing written; a
filter stage that is not stable is named, leaves the prediction without margins and is never put
into design_apply.seq (status 1).

usage: design_cli_test.py KESTRIN_CLI README
"""
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

CLI, README = sys.argv[1], sys.argv[2]
UNSTABLE = "このﾌｨﾙﾀは不安定です"


def write_plant(graph, points=40):
    """A moving mass, -40 dB/decade, from 2 to 450 Hz."""
    graph.mkdir(parents=True, exist_ok=True)
    freqs = [2 * 225 ** (k / (points - 1)) for k in range(points)]
    for name, value in (("gain", lambda f: 40 - 40 * math.log10(f)), ("phase", lambda f: -180 - 0.05 * f)):
        head = f"#PLANT\r\n#Reso\t{points}\r\n#Freq\t{name.capitalize()}\r\n#{'-' * 32}\r\n"
        (graph / f"plant_{name}.txt").write_bytes((head + "".join(f"{f:f}\t{value(f):f}\r\n" for f in freqs)).encode())


def param_text(stages, head="P\t2\r\nI\t0.1\r\nD\t32\r\n"):
    text = head + "Start\t1\r\nStop\t900\r\nDiv\t100\r\nDlyPID\t0.00022\r\nDlyIIR\t0.000105\r\n"
    for k in range(8):
        text += f"{k + 1}\t{stages[k]}\r\n" if k < len(stages) else f"{k + 1}\t\t0\t0\t0\r\n"
    return text


def design(program, param, out, expect):
    r = subprocess.run([CLI, "design", "--program-folder", str(program), "--param", str(param), "--out", str(out)],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != expect:
        sys.exit(f"{param}: exit {r.returncode}, expected {expect}\n{r.stdout}\n{r.stderr}")
    return r


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        program = work / "bin"
        program.mkdir()
        write_plant(work / "graph")
        graph_before = sorted(p.name for p in (work / "graph").iterdir())

        # Refused at their line, exit 2, nothing written anywhere.
        refusals = [
            ("README.md", Path(README).read_bytes().decode(), ": no line of a parameter file"),
            ("typo.txt", param_text([], "P\t2\r\nI\t0.1\r\nD\t3x2\r\n"), "typo.txt:3: D \"3x2\": not a finite number"),
            ("nan.txt", param_text([], "P\tnan\r\nI\t0.1\r\nD\t32\r\n"), "nan.txt:1: P \"nan\": not a finite number"),
            ("inf.txt", param_text(["NF\t100\tinf\t0.5"]), "inf.txt:9: Zn1 \"inf\": not a finite number"),
            ("type.txt", param_text(["Nf\t100\t0.05\t0.5"]), "type.txt:9: filter type \"Nf\": neither NF nor LPF"),
            ("empty.txt", "", "empty.txt: no line of a parameter file"),
            # The filter dialog would keep its previous ωn: the design would not be the file's.
            ("range.txt", param_text(["NF\t2000\t0.05\t0.5"]), "range.txt: a filter line's \"ωn\" outside 1 to 1000"),
        ]
        for name, text, message in refusals:
            param = work / name
            param.write_bytes(text.encode())
            out = work / ("out_" + name)
            r = design(program, param, out, 2)
            assert message in r.stderr and "nothing written" in r.stderr, (name, r.stderr)
            assert "Wrote" not in r.stdout, (name, r.stdout)
            assert not out.exists(), name
            assert sorted(p.name for p in (work / "graph").iterdir()) == graph_before, name

        # Not a regular file: refused before it is opened (a FIFO would block the read for ever).
        fifo = work / "fifo"
        os.mkfifo(fifo)
        r = design(program, fifo, work / "out_fifo", 2)
        assert "fifo: no parameter file (not a regular file" in r.stderr, r.stderr

        # A stable design writes everything, the apply sequence too.
        stable = work / "stable.txt"
        stable.write_bytes(param_text(["NF\t300\t0.05\t0.5", "LPF\t400\t0.7\t0"]).encode())
        out = work / "out"
        r = design(program, stable, out, 0)
        assert UNSTABLE not in r.stdout + r.stderr, r.stdout
        previous = (out / "design_apply.seq").read_text()
        assert "// stage 2: low-pass 400 Hz, Zn 0.7" in previous, previous

        # An applied stage that is not stable, of either kind: named, no margins for the prediction,
        # no apply sequence (the one already there is left as it was), status 1.
        for stages, slot, what in ((["NF\t300\t0.05\t0.5", "LPF\t800\t0.7\t0"], 2, "low-pass 800 Hz, Zn 0.7"),
                                   (["NF\t700\t0.05\t0.5"], 1, "notch 700 Hz, Zn1 0.05, Zn2 0.5")):
            unstable = work / "unstable.txt"
            unstable.write_bytes(param_text(stages).encode())
            r = design(program, unstable, out, 1)
            assert f"  {slot} {what}: {UNSTABLE}" in r.stdout, r.stdout
            assert "Predicted open loop, 40 points: no margins" in r.stdout, r.stdout
            assert "phase margin" not in r.stdout.split("Predicted open loop", 1)[1], r.stdout
            assert f"design_apply.seq not written: stage {slot} ({what}): {UNSTABLE}" in r.stderr, r.stderr
            assert (out / "design_apply.seq").read_text() == previous
            assert "Wrote" in r.stdout and (out / "iir.txt").exists()
    print("design_cli: ok")


main()
