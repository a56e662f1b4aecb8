#!/usr/bin/env python3
"""End to end: automatic tuning on simulated drives of different mechanics. For each: measure the plant
with the factory gains, `kestrin-cli tune` (the resonance must be found, and none on the rigid
drive), load the design with tune_apply.seq, measure the plant again under the tuned controller and
tune once more (the measured plant depends somewhat on the controller that runs while it is
measured, so the second round designs against the plant as the tuned loop sees it), load that
design, measure the open loop, and hold the margins that `kestrin-cli design` computes from the
MEASURED open loop to the targets, and its crossover above the one of the factory gains.

usage: tune_e2e.py BUILD_BIN_DIR
"""
import math
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

BIN = Path(sys.argv[1])
CLI = str(BIN / "kestrin-cli")
SIM = str(BIN / "veldrix-sim")
SCALE = "50"

# (name, drive SPEC, resonance the finder must report in Hz or None)
MECHANICS = [
    ("two-mass, 350 Hz, damping 0.05, inertia ratio 0.5", "friction=0", 350),
    ("two-mass, 120 Hz, damping 0.02, inertia ratio 0.8, lighter", "friction=0,resonance=120,damping=0.02,"
     "inertia_ratio=0.8,accel=6000", 120),
    ("rigid", "friction=0,inertia_ratio=0", None),
]
PLANT_SWEEP = "1, 450, 90, 2000, 1"
OPEN_SWEEP = "1, 450, 70, 2000, 1"
TARGETS = {"pm": 45.0, "gm": 8.0, "ms": 1.6}
# What the measured margins may lie beyond the targets: the measured open loop matches the truth to
# a few hundredths of a dB and tenths of a degree; the rest is the grid's interpolation and the
# prediction's own error (the plant measured under one controller predicts another one's loop).
TOLERANCE = {"pm": 3.0, "gm": 1.0, "ms": 0.1}


def run(args, env, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


class Drive:
    """One simulated drive in a private folder, kept for the whole round, and a program folder."""

    def __init__(self, work, spec):
        self.work = work
        self.folder = work / "sim"
        self.folder.mkdir(mode=0o700)
        self.env = dict(os.environ, VELDRIX_SIM_DIR=str(self.folder))
        self.sim = subprocess.Popen([SIM, "--dir", str(self.folder), "--time-scale", SCALE, "--drive",
                                     f"id=1,set=QVE,{spec}"], stdout=subprocess.PIPE, text=True)
        ready = self.sim.stdout.readline()
        if "drive(s)" not in ready:
            sys.exit(f"veldrix-sim did not start: {ready}")
        (work / "bin").mkdir()
        self.graph = work / "graph"

    def close(self):
        self.sim.terminate()
        self.sim.wait(timeout=30)

    def cli(self, *args):
        return run([CLI, *args, "--program-folder", str(self.work / "bin")], self.env)

    def sequence(self, path):
        out = self.cli("run", "--time-scale", SCALE, str(path))
        if "Text End" not in out:
            sys.exit(f"{path} did not run to its end:\n{out}")
        return out

    def measure(self, plant, open_loop):
        lines = ["start;", "CMDQVE;", "int r;"]
        if plant:
            lines.append(f"r = trace_openloop(1, {PLANT_SWEEP}, 1);")
        if open_loop:
            lines.append(f"r = trace_openloop(1, {OPEN_SWEEP}, 0);")
        lines.append("end;")
        seq = self.work / "measure.seq"
        seq.write_text("\n".join(lines) + "\n")
        self.sequence(seq)

    def tune(self):
        out = self.cli("tune")
        applied = self.sequence(self.graph / "tune_apply.seq")
        if "every value written and read back" not in applied:
            sys.exit(f"tune_apply.seq did not load the design:\n{applied}")
        return out

    def measured_margins(self):
        """The margins kestrin-cli design prints for the measured open loop of the graph folder (beside
        its prediction from the tuned param.txt)."""
        out = self.cli("design", "--out", str(self.work / "design"))
        section = out.split("Measured open loop", 1)[1].split("Predicted open loop", 1)[0]
        margins = parse_margins(section)
        margins["crossover"] = lowest_crossover(characteristic(self.graph / "open_gain.txt"))
        return margins


def lowest_crossover(points):
    """Where the open-loop gain first falls through 0 dB (log-frequency interpolation): the loop's
    bandwidth, whatever crossings a resonance adds above it."""
    for (f0, g0), (f1, g1) in zip(points, points[1:]):
        if g0 >= 0 > g1:
            return f0 * (f1 / f0) ** (g0 / (g0 - g1))
    return None


def factory_crossover(spec):
    """The factory gains' crossover from the simulator's true open loop (what a measurement reads to
    a few hundredths of a dB), on a dense grid."""
    grid = [f"{10 ** (k * math.log10(450) / 400):.4f}" for k in range(401)]
    out = run([SIM, "response", "--drive", spec, "--kind", "open", *grid], os.environ)
    return lowest_crossover([tuple(map(float, line.split("\t")[:2])) for line in out.splitlines()])


def characteristic(path):
    rows = []
    for line in path.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        f, v = line.split("\t")
        rows.append((float(f), float(v)))
    return rows


def parse_margins(text):
    def number(pattern):
        m = re.search(pattern, text)
        return float(m.group(1)) if m else None

    return {
        "pm": number(r"phase margin (-?[\d.]+)°"),
        "gm": number(r"gain margin (-?[\d.]+) dB"),
        "conditional": number(r"at \+([\d.]+) dB: conditionally stable"),
        "ms": number(r"Ms ([\d.]+)"),
    }


def resonances(tune_output):
    block = tune_output.split("Resonances above it", 1)[1].split("Anti-resonances", 1)[0]
    return [float(f) for f in re.findall(r"^\s+([\d.]+) Hz", block, re.M)]


def check_mechanics(name, spec, resonance):
    with tempfile.TemporaryDirectory() as tmp:
        drive = Drive(Path(tmp), spec)
        try:
            drive.measure(plant=True, open_loop=False)
            first = drive.tune()
            found = resonances(first)
            if resonance is None:
                assert not found, f"{name}: resonances reported on a rigid drive: {found}"
            else:
                assert any(abs(f - resonance) <= 0.05 * resonance for f in found), (name, found)
            drive.measure(plant=True, open_loop=False)
            second = drive.tune()
            drive.measure(plant=False, open_loop=True)
            tuned = drive.measured_margins()
        finally:
            drive.close()
    factory = factory_crossover(spec)
    print(f"{name}: factory crossover {factory:.2f} Hz; tuned, measured: {tuned}")
    print("\n".join("    " + line for line in second.splitlines() if not line.startswith("Wrote")))
    assert tuned["crossover"] and factory and tuned["crossover"] > factory, (factory, tuned)
    assert tuned["pm"] >= TARGETS["pm"] - TOLERANCE["pm"], tuned
    assert tuned["gm"] is None or tuned["gm"] >= TARGETS["gm"] - TOLERANCE["gm"], tuned
    assert tuned["conditional"] is None or tuned["conditional"] >= TARGETS["gm"] - TOLERANCE["gm"], tuned
    assert tuned["ms"] <= TARGETS["ms"] + TOLERANCE["ms"], tuned


def main():
    for name, spec, resonance in MECHANICS:
        check_mechanics(name, spec, resonance)


if __name__ == "__main__":
    main()
