#!/usr/bin/env python3
"""kestrin-cli tune on plant files written here: its outputs, their agreement with kestrin-cli design,
the apply sequence run without a drive, and the refusals (exit status 1 or 2 with a message).

usage: tune_cli_test.py KESTRIN_CLI
"""
import cmath
import math
import re
import subprocess
import sys
import tempfile
from pathlib import Path

CLI = sys.argv[1]


def plant_at(f, resonance=350.0, damping=0.05, ratio=0.5):
    """A mass with a two-mass resonance and half a sample of delay: position over torque."""
    s = complex(0, 2 * math.pi * f)
    wr = 2 * math.pi * resonance
    wa = wr / math.sqrt(1 + ratio)
    g = 10 ** (49 / 20) * (2 * math.pi) ** 2 / (s * s) * cmath.exp(-s * 0.0005)
    return g * (s * s / wa ** 2 + 2 * damping * s / wa + 1) / (s * s / wr ** 2 + 2 * damping * s / wr + 1)


def write_plant(graph, gain_of, points=150):
    graph.mkdir(parents=True, exist_ok=True)
    freqs = [10 ** (k * math.log10(450) / (points - 1)) for k in range(points)]
    for name, value in (("gain", lambda f: gain_of(f)[0]), ("phase", lambda f: gain_of(f)[1])):
        head = f"#PLANT\r\n#Reso\t{points}\r\n#Freq\t{name.capitalize()}\r\n#{'-' * 32}\r\n"
        body = "".join(f"{f:f}\t{value(f):f}\r\n" for f in freqs)
        (graph / f"plant_{name}.txt").write_bytes((head + body).encode())


def resonant(f):
    g = plant_at(f)
    return 20 * math.log10(abs(g)), math.degrees(cmath.phase(g))


def run(args, expect):
    r = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=120)
    if r.returncode != expect:
        sys.exit(f"{args}: exit {r.returncode}, expected {expect}\n{r.stdout}\n{r.stderr}")
    return r


def margin_lines(text, title):
    section = text.split(title, 1)[1]
    return [line.strip() for line in section.splitlines()[1:5] if "crossover" in line or "Ms" in line]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        program = work / "bin"
        program.mkdir()
        graph = work / "graph"
        out = work / "out"

        run(["tune", "--program-folder", str(program)], 1)  # no plant yet

        write_plant(graph, resonant)
        tune = run(["tune", "--program-folder", str(program), "--out", str(out), "--id", "7", "--set", "QVD"], 0).stdout
        print(tune)
        found = re.findall(r"^\s+([\d.]+) Hz, \+", tune.split("Resonances above it", 1)[1], re.M)
        assert found and abs(float(found[0]) - 350) < 7, found
        assert re.search(r"stage 1: notch 3[45]\d\.\d+ Hz", tune), tune
        assert "Stopped by: " in tune, tune
        assert "Designed against the measured plant" in tune and "no loop estimate" in tune, tune
        for name in ("param.txt", "iir.txt", "predicted_gain.txt", "predicted_phase.txt", "tune_apply.seq"):
            assert (out / name).exists(), name
        seq = (out / "tune_apply.seq").read_text()
        assert "CMDQVD;\n" in seq and "id = 7;\n" in seq, seq

        # The design command reads the parameter file back and predicts the same loop.
        design = run(["design", "--program-folder", str(program), "--param", str(out / "param.txt"),
                      "--out", str(work / "design")], 0).stdout
        assert margin_lines(design, "Predicted open loop") == margin_lines(tune, "Predicted open loop"), design

        # Without a drive every value fails, each named, and the run still ends.
        applied = run(["run", "--program-folder", str(program), str(out / "tune_apply.seq")], 0).stdout
        assert "not written: &01 8" in applied and "not written: &02 7" in applied, applied
        assert re.search(r"drive 7: \d+ value\(s\) failed", applied), applied
        assert "Text End" in applied, applied

        refused = run(["tune", "--program-folder", str(program), "--out", str(out), "--pm", "89"], 1)
        assert "the targets cannot be met" in refused.stderr, refused.stderr
        refused = run(["tune", "--program-folder", str(program), "--set", "SNS"], 2)
        assert "command set SNS has no gain table" in refused.stderr, refused.stderr

        write_plant(graph, lambda f: (-20.0, -170.0))
        refused = run(["tune", "--program-folder", str(program), "--out", str(out)], 1)
        assert "no clear crossover" in refused.stderr, refused.stderr


if __name__ == "__main__":
    main()
