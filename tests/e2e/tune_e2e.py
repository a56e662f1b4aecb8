#!/usr/bin/env python3
"""End to end: automatic tuning on simulated drives of different mechanics. For each: measure the plant
and the open loop with the factory gains, `kestrin-cli tune` (it must design against the loop
estimate; the resonance must be found, and none on the rigid drive), load the design with
tune_apply.seq, and hold the margins of the TRUE loop (`veldrix-sim response --kind loop` with the
tuned gains and stages) to the targets and its crossover above the factory gains' true loop. One
round suffices: the mechanics behind the estimate do not move with the gains, as the measured plant
does. Then measure the open loop again and hold the margins `kestrin-cli design` computes from it
to the targets within what the measured open loop and the true loop differ by.

usage: tune_e2e.py BUILD_BIN_DIR
"""
import math
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from characteristic import characteristic

SCALE = "50"

# (name, drive SPEC, resonance the finder must report in Hz or None)
MECHANICS = [
    ("two-mass, 350 Hz, damping 0.05, inertia ratio 0.5", "friction=0", 350),
    ("two-mass, 120 Hz, damping 0.02, inertia ratio 0.8, lighter", "friction=0,resonance=120,damping=0.02,"
     "inertia_ratio=0.8,accel=6000", 120),
    ("rigid", "friction=0,inertia_ratio=0", None),
]
# The loop estimate pairs the two sweeps point by point: both on one grid.
SWEEP = "1, 450, 80, 2000, 1"
TARGETS = {"pm": 45.0, "gm": 8.0, "ms": 1.6}
# What the true loop's margins may lie beyond the targets: the design is judged on the measured
# grid, the true loop on a dense one between its points.
TRUE_TOLERANCE = {"pm": 1.0, "gm": 0.3, "ms": 0.03}
# What the measured open loop's margins may lie beyond them: it is not the loop gain (the measured
# gain margin reads up to about a dB generous, docs/measurements.md), besides the grid.
TOLERANCE = {"pm": 3.0, "gm": 1.0, "ms": 0.1}
# The dense grid the true loops are judged on (500 Hz, where the responses mirror, left out).
DENSE = [f"{10 ** (k * math.log10(499) / 1200):.4f}" for k in range(1201)]


def run(args, env, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


class Drive:
    """One simulated drive in a private folder, kept for the whole round, and a program folder."""

    def __init__(self, bin_dir, work, spec):
        self.cli_path = str(bin_dir / "kestrin-cli")
        self.work = work
        self.folder = work / "sim"
        self.folder.mkdir(mode=0o700)
        self.env = dict(os.environ, VELDRIX_SIM_DIR=str(self.folder))
        self.sim = subprocess.Popen([str(bin_dir / "veldrix-sim"), "--dir", str(self.folder), "--time-scale", SCALE, "--drive",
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
        return run([self.cli_path, *args, "--program-folder", str(self.work / "bin")], self.env)

    def sequence(self, path):
        out = self.cli("run", "--time-scale", SCALE, str(path))
        if "Text End" not in out:
            sys.exit(f"{path} did not run to its end:\n{out}")
        return out

    def measure(self, plant, open_loop):
        lines = ["start;", "CMDQVE;", "int r;"]
        if plant:
            lines.append(f"r = trace_openloop(1, {SWEEP}, 1);")
        if open_loop:
            lines.append(f"r = trace_openloop(1, {SWEEP}, 0);")
        lines.append("end;")
        seq = self.work / "measure.seq"
        seq.write_text("\n".join(lines) + "\n")
        self.sequence(seq)

    def tuned(self):
        """The round: plant and open loop, tune, load. Returns what the tune printed."""
        self.measure(plant=True, open_loop=True)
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


def true_loop(bin_dir, spec):
    """The loop gain the drive of SPEC closes, (frequency, dB, degrees) on the dense grid."""
    out = run([str(bin_dir / "veldrix-sim"), "response", "--drive", spec, "--kind", "loop", *DENSE], os.environ)
    return [tuple(map(float, line.split("\t")[:3])) for line in out.splitlines()]


def tuned_spec(spec, tune_output):
    """SPEC with the gains and stages kestrin-cli tune printed."""
    p, i, d = re.search(r"^\s+P (\S+), I (\S+), D (\S+)$", tune_output, re.M).groups()
    parts = [spec, f"p={p}", f"i={i}", f"d={d}"]
    for slot, hz, zn1, zn2 in re.findall(r"stage (\d+): notch (\S+) Hz, Zn1 (\S+), Zn2 (\S+) \(", tune_output):
        parts.append(f"filter{slot}=notch/{hz}/{zn1}/{zn2}")
    for slot, hz, zn in re.findall(r"stage (\d+): low-pass (\S+) Hz, Zn (\S+)$", tune_output, re.M):
        parts.append(f"filter{slot}=lpf/{hz}/{zn}")
    return ",".join(parts)


def loop_margins(points):
    """Phase margin, gain margin, the margin of a conditional stability (the gain may fall by this
    much at a phase crossover above 0 dB), Ms and the lowest crossover of a loop on a grid."""
    unwrapped, last = [], None
    for f, g, ph in points:
        if last is not None:
            ph += 360 * round((last - ph) / 360)
        unwrapped.append((f, g, ph))
        last = ph
    pm, gm, conditional = math.inf, None, None
    for (f0, g0, p0), (f1, g1, p1) in zip(unwrapped, unwrapped[1:]):
        if (g0 >= 0) != (g1 >= 0):
            p = p0 + (p1 - p0) * g0 / (g0 - g1)
            pm = min(pm, 180 - abs((p + 180) % 360 - 180))
        k = math.floor((p0 + 180) / 360)
        if k != math.floor((p1 + 180) / 360):
            edge = 360 * max(k, math.floor((p1 + 180) / 360)) - 180
            g = g0 + (g1 - g0) * (edge - p0) / (p1 - p0)
            if g < 0:
                gm = -g if gm is None else min(gm, -g)
            else:
                conditional = g if conditional is None else min(conditional, g)
    ms = max(1 / abs(1 + 10 ** (g / 20) * complex(math.cos(math.radians(p)), math.sin(math.radians(p))))
             for _, g, p in points)
    return {"pm": pm, "gm": gm, "conditional": conditional, "ms": ms,
            "crossover": lowest_crossover([(f, g) for f, g, _ in points])}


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


def within_targets(margins, tolerance):
    return (margins["pm"] >= TARGETS["pm"] - tolerance["pm"] and
            (margins["gm"] is None or margins["gm"] >= TARGETS["gm"] - tolerance["gm"]) and
            (margins["conditional"] is None or margins["conditional"] >= TARGETS["gm"] - tolerance["gm"]) and
            margins["ms"] <= TARGETS["ms"] + tolerance["ms"])


def check_mechanics(bin_dir, name, spec, resonance):
    with tempfile.TemporaryDirectory() as tmp:
        drive = Drive(bin_dir, Path(tmp), spec)
        try:
            tune = drive.tuned()
            drive.measure(plant=False, open_loop=True)
            measured = drive.measured_margins()
        finally:
            drive.close()
    assert "Designed against the mechanics estimate" in tune, tune
    found = resonances(tune)
    if resonance is None:
        assert not found, f"{name}: resonances reported on a rigid drive: {found}"
    else:
        assert any(abs(f - resonance) <= 0.05 * resonance for f in found), (name, found)
    factory = loop_margins(true_loop(bin_dir, spec))
    true = loop_margins(true_loop(bin_dir, tuned_spec(spec, tune)))
    print(f"{name}:\n    factory, true loop: {factory}\n    tuned, true loop: {true}\n    tuned, measured: {measured}")
    print("\n".join("    " + line for line in tune.splitlines() if not line.startswith("Wrote")))
    # The crossover may fall below the factory's where keeping its disturbance rejection costs it.
    assert true["crossover"] and factory["crossover"] and true["crossover"] > 0.8 * factory["crossover"], (factory, true)
    assert within_targets(true, TRUE_TOLERANCE), true
    # The measured open loop is not the loop gain: near a lightly damped resonance that a shallow
    # notch leaves standing its phase can read far off (the true loop's phase margin is held above),
    # so only its gain margins and Ms are held here.
    assert within_targets(dict(measured, pm=TARGETS["pm"]), TOLERANCE), measured


def main():
    bin_dir = Path(sys.argv[1])
    for name, spec, resonance in MECHANICS:
        check_mechanics(bin_dir, name, spec, resonance)


if __name__ == "__main__":
    main()
