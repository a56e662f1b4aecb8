#!/usr/bin/env python3
"""The loop estimate on simulated drives: measure the plant and the open loop, run kestrin-cli design,
and hold the estimated loop (loop_*.txt) and mechanics (mech_*.txt) against the drive's analytic
truth (veldrix-sim response --kind loop / mechanics), and the gain margin the design prints for the
estimated loop against the true loop's. Points the quality files mark are left out.

usage: loop_estimate_e2e.py BUILD_BIN_DIR [--report FILE.md] [--plot-data DIR]
"""
import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# Name: SPEC and the injection amplitude. A 230 Hz resonance (damping 0.03, inertia ratio 0.8,
# p=1, d=12 to 16) is not among them: swept, its loop sings (the commutation lag at its swings
# takes the last decibel of gain margin), and the sweep stops and says so.
DRIVES = {
    "default": ("friction=0", 2000),
    "rigid": ("friction=0,inertia_ratio=0", 2000),
    "ts=5": ("friction=0,ts=5", 2000),
}
WIDE = "2, 450, 40, {}, 1"      # the curves
NARROW = "150, 450, 60, {}, 1"  # dense around the phase crossover: the gain margin
LOOP_DB, LOOP_DEG, MECH_DB, MECH_DEG, MARGIN_DB = 0.5, 3.0, 0.5, 3.0, 0.3
MIN_SNR_DB = 0.0                  # a lower figure in a quality file marks the point
MAX_SPEED = 100000.0              # counts/s; above it the commutation lag bends the point (plant_quality.txt)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if r.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


def spec_value(spec, key, default):
    m = re.search(rf"(?:^|,){key}=([^,]+)", spec)
    return float(m.group(1)) if m else default


def measure(cli, work, spec, sweep):
    seq = work / "measure.seq"
    seq.write_text(f"start;\nCMDQVE;\ntrace_openloop(1, {sweep}, 1);\ntrace_openloop(1, {sweep}, 0);\nend;\n")
    run([cli, "run", "--simulate", f"id=1,set=QVE,noise=0,{spec}", "--time-scale", "100",
         "--program-folder", str(work / "bin"), str(seq)])


def design(cli, work, spec):
    p, i, d = (spec_value(spec, k, v) for k, v in (("p", 2), ("i", 0.1), ("d", 32)))
    text = f"P\t{p:g}\r\nI\t{i:g}\r\nD\t{d:g}\r\nStart\t1\r\nStop\t900\r\nDiv\t100\r\nDlyPID\t0.00022\r\nDlyIIR\t0.000105\r\n"
    text += "".join(f"{k}\t\t0\t0\t0\r\n" for k in range(1, 9))
    (work / "graph" / "param.txt").write_bytes(text.encode())
    return run([cli, "design", "--program-folder", str(work / "bin")])


def columns(path):
    return [[float(v) for v in line.split("\t")] for line in path.read_text().splitlines()
            if line.strip() and not line.startswith("#")]


def characteristic(graph, name):
    return [(f, g, p) for (f, g), (_, p) in zip(columns(graph / f"{name}_gain.txt"), columns(graph / f"{name}_phase.txt"))]


def marked(graph):
    """Frequencies a quality file marks: a low signal-to-noise figure, or (plant) a fast motor."""
    marks = set()
    for name in ("open", "plant"):
        for row in columns(graph / f"{name}_quality.txt"):
            if row[3] < MIN_SNR_DB or (len(row) > 4 and row[4] > MAX_SPEED):
                marks.add(round(row[0], 6))
    return marks


def truth(sim, spec, kind, freqs):
    out = run([sim, "response", "--drive", spec, "--kind", kind] + [repr(f) for f in freqs])
    return [tuple(float(v) for v in line.split("\t")) for line in out.splitlines()]


def wrap(deg):
    return (deg + 180.0) % 360.0 - 180.0


def worst(estimate, true, marks):
    db = deg = 0.0
    for (f, g, p), (_, tg, tp) in zip(estimate, true):
        if 2.0 <= f <= 450.0 and round(f, 6) not in marks:
            db, deg = max(db, abs(g - tg)), max(deg, abs(wrap(p - tp)))
    return db, deg


def true_gain_margin(sim, spec):
    """The smallest gain margin of the true loop among its phase crossovers below 0 dB, 100-499 Hz."""
    rows = truth(sim, spec, "loop", [100 + 0.1 * k for k in range(3990)])
    best = None
    for (f0, g0, p0), (f1, g1, p1) in zip(rows, rows[1:]):
        step = wrap(p1 - p0)
        for turn in (-180.0, 180.0):
            a = wrap(p0 - turn)
            if a * (a + step) < 0 or a == 0:
                t = -a / step if step else 0.0
                g = g0 + t * (g1 - g0)
                if g < 0 and (best is None or -g < best):
                    best = -g
    return best


def printed_margin(out, label):
    section = out.split(label, 1)[1].split("\n\S", 1)[0] if label in out else ""
    m = re.search(r"gain margin (-?[0-9.]+) dB", section)
    return float(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("--report")
    ap.add_argument("--plot-data")
    a = ap.parse_args()
    cli, sim = str(Path(a.bin) / "kestrin-cli"), str(Path(a.bin) / "veldrix-sim")
    lines = ["| mechanics | loop dB | loop deg | mechanics dB | mechanics deg | points | gain margin: estimated | true | measured open loop |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    failed = []
    for name, (spec, amplitude) in DRIVES.items():
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            (work / "bin").mkdir()
            graph = work / "graph"
            measure(cli, work, spec, WIDE.format(2000))
            design(cli, work, spec)
            marks = marked(graph)
            loop, mech = characteristic(graph, "loop"), characteristic(graph, "mech")
            freqs = [f for f, _, _ in loop]
            loop_db, loop_deg = worst(loop, truth(sim, spec, "loop", freqs), marks)
            mech_db, mech_deg = worst(mech, truth(sim, spec, "mechanics", freqs), marks)
            used = sum(1 for f in freqs if 2.0 <= f <= 450.0 and round(f, 6) not in marks)
            if a.plot_data:
                out = Path(a.plot_data) / name.replace(" ", "").replace("=", "")
                out.mkdir(parents=True, exist_ok=True)
                for f in ("open_gain", "open_phase", "loop_gain", "loop_phase", "mech_gain", "mech_phase",
                          "plant_gain", "plant_phase"):
                    (out / f"{f}.txt").write_bytes((graph / f"{f}.txt").read_bytes())
            measure(cli, work, spec, NARROW.format(amplitude))
            printed = design(cli, work, spec)
            gm_estimated = printed_margin(printed, "Estimated loop")
            gm_measured = printed_margin(printed, "Measured open loop")
            gm_true = true_gain_margin(sim, spec)
        lines.append(f"| {name} | {loop_db:.3f} | {loop_deg:.2f} | {mech_db:.3f} | {mech_deg:.2f} | {used} | "
                     f"{gm_estimated} | {gm_true:.2f} | {gm_measured} |")
        print(lines[-1], flush=True)
        if loop_db > LOOP_DB or loop_deg > LOOP_DEG or mech_db > MECH_DB or mech_deg > MECH_DEG:
            failed.append(f"{name}: curves off their truth")
        if gm_estimated is None or abs(gm_estimated - gm_true) > MARGIN_DB:
            failed.append(f"{name}: gain margin {gm_estimated} dB, true {gm_true:.2f} dB")
        if used < 30:
            failed.append(f"{name}: only {used} points compared")
    if a.report:
        Path(a.report).write_text("\n".join(lines) + "\n")
    if failed:
        sys.exit("FAIL: " + "; ".join(failed))


if __name__ == "__main__":
    main()
