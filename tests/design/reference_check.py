#!/usr/bin/python3
"""Checks the control design core against an independent computation with NumPy and SciPy.

usage: reference_check.py DESIGN_DUMP KESTRIN_CLI

1. Filter stages and the PID: the continuous prototypes discretised with scipy.signal.bilinear,
   the bilinear gain prewarped at the stage's own frequency (fs = K/2, K = w / tan(w T / 2)),
   and evaluated with scipy.signal.freqz; compared with the core's single-precision
   coefficients, responses, delay phases and totals (design_dump).
2. kestrin-cli design on a synthetic two-mass servo written as plant and open-loop files: the
   predicted open loop against plant x PID x filters x delays evaluated here, the coefficients
   in iir.txt against SciPy, and the printed margins against margins found on a dense grid of
   the exact loop.
Exits non-zero on the first group of mismatches, after printing them.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

T = float(np.float32(0.001))  # the controller's sample period, a float in the drive's tools
GRID = np.unique(np.append(np.geomspace(1.0, 900.0, 60), 100.0)).astype(np.float32)

STAGES = [
    ("notch", 100, 0.05, 0.5),
    ("lpf", 100, 0.7),
    ("notch", 300, 0.1, 0.6),
    ("notch", 37.5, 0.02, 0.3),
    ("notch", 250, 0.2, 0.2),  # Zn1 = Zn2: flat
    ("lpf", 450, 0.3),
    ("lpf", 20, 1.5),
    ("notch", 1, 0.5, 0.9),
]
PIDS = [(2, 0.1, 32), (1, 0, 0), (15, 0.5, 120), (0.3, 0.002, 4)]
DELAYS = [0.00022, 0.000105, 0.0013]

failures = []


def check(what, got, want, tol):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    err = np.max(np.abs(got - want)) if got.size else 0.0
    if got.shape != want.shape or not err <= tol:
        failures.append(f"{what}: largest difference {err:.3g} > {tol:g}\n  got  {got[:6]}\n  want {want[:6]}")


def check_angle(what, got, want, tol):
    diff = (np.asarray(got, dtype=float) - np.asarray(want, dtype=float) + 180.0) % 360.0 - 180.0
    check(what, diff, np.zeros_like(diff), tol)


def omega(wn):
    """w = wn x 2pi with the float constant, held as a float."""
    return float(np.float32(wn * float(np.float32(6.283184))))


def stage_ba(kind, wn, zn1, zn2=0.0):
    w = omega(wn)
    w2 = float(np.float32(w * w))
    if kind == "notch":
        num, den = [1.0, 2 * zn1 * w, w2], [1.0, 2 * zn2 * w, w2]
    else:
        num, den = [0.0, 0.0, w2], [1.0, 2 * zn1 * w, w2]
    k = w / math.tan(w * T / 2)  # prewarped: s = K (z - 1) / (z + 1)
    b, a = signal.bilinear(num, den, fs=k / 2)
    return np.asarray(b) / a[0], np.asarray(a) / a[0]


def pid_ba(p, i, d):
    return np.array([p + i + d, -(2 * d + p), d]), np.array([1.0, -1.0, 0.0])


def response(b, a, freqs):
    _, h = signal.freqz(b, a, worN=2 * np.pi * np.asarray(freqs, dtype=float) * T)
    return h


def gain_phase(h):
    return 20 * np.log10(np.abs(h)), np.degrees(np.angle(h))


def delay_phase(freqs, tau):
    return (-360.0 * np.asarray(freqs, dtype=float) * tau + 180.0) % 360.0 - 180.0


def run_dump(dump, requests):
    text = "grid " + " ".join(f"{f:.9g}" for f in GRID) + "\n" + "\n".join(requests) + "\n"
    out = subprocess.run([dump], input=text, capture_output=True, text=True, check=True).stdout
    return [np.array(line.split(), dtype=float) for line in out.splitlines()]


def stage_request(stage):
    return " ".join(str(x) for x in stage)


def check_sections(dump):
    n = len(GRID)
    requests = [stage_request(s) for s in STAGES] + [f"pid {p} {i} {d}" for p, i, d in PIDS]
    requests += [f"delay {tau}" for tau in DELAYS]
    requests.append("sum " + " ".join(stage_request(s) for s in STAGES[:4]))
    rows = iter(run_dump(dump, requests))
    sections = [(f"{s[0]} {s[1:]}", stage_ba(*s)) for s in STAGES] + [(f"pid {p}", pid_ba(*p)) for p in PIDS]
    for name, (b, a) in sections:
        row = next(rows)
        check(f"{name} coefficients", row[:6], np.concatenate([b, a]), 2e-6 * max(1.0, np.max(np.abs(b))))
        # The evaluation of the stored single-precision biquad ...
        stored = row[:6].astype(np.float32).astype(float)  # "%.9g" gives the float back exactly
        gain, phase = gain_phase(response(stored[:3], stored[3:], GRID))
        check(f"{name} gain (dB)", row[6:6 + n], gain, 1e-3)
        check_angle(f"{name} phase (deg)", row[6 + n:], phase, 1e-3)
        # ... and how far storing it in single precision moves it from the exact design.
        gain, phase = gain_phase(response(b, a, GRID))
        check(f"{name} gain against the exact design (dB)", row[6:6 + n], gain, 0.02)
        check_angle(f"{name} phase against the exact design (deg)", row[6 + n:], phase, 0.02)
    for tau in DELAYS:
        check(f"delay {tau} phase (deg)", next(rows), delay_phase(GRID, tau), 1e-3)
    total = np.ones(n, dtype=complex)
    for s in STAGES[:4]:
        total *= response(*stage_ba(*s), GRID)
    row = next(rows)
    gain, phase = gain_phase(total)
    check("total gain of four stages (dB)", row[:n], gain, 2e-3)
    check_angle("total phase of four stages (deg)", row[n:], phase, 2e-3)
    check("total phase stays within -180..180", np.clip(row[n:], -180, 180), row[n:], 0.0)


# A two-mass servo: a motor with viscous friction and an antiresonance/resonance pair.
def plant(freqs):
    s = 2j * np.pi * np.asarray(freqs, dtype=float)
    wz, wp = 2 * np.pi * 230.0, 2 * np.pi * 310.0
    resonance = (s**2 / wz**2 + 2 * 0.04 * s / wz + 1) / (s**2 / wp**2 + 2 * 0.06 * s / wp + 1)
    return 40.0 / (s * (0.004 * s + 1.0)) * resonance


LOOP = {"p": 3.0, "i": 0.05, "d": 40.0, "dly_pid": 0.00022, "dly_iir": 0.000105,
        "stages": [("notch", 310, 0.05, 0.5), ("lpf", 150, 0.7)]}


def controller(freqs, loop):
    h = response(*pid_ba(loop["p"], loop["i"], loop["d"]), freqs)
    for s in loop["stages"]:
        h = h * response(*stage_ba(*s), freqs)
    return h * np.exp(-2j * np.pi * np.asarray(freqs, dtype=float) * (loop["dly_pid"] + loop["dly_iir"]))


def write_characteristic(path, label, freqs, values):
    lines = [label, f"#Reso\t{len(freqs)}", "#Freq\t" + ("Gain" if "gain" in path else "Phase"), "#" + "-" * 32]
    lines += [f"{f:f}\t{v:f}" for f, v in zip(freqs, values)]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def write_param(path, loop):
    lines = [f"P\t{loop['p']:g}", f"I\t{loop['i']:g}", f"D\t{loop['d']:g}", "Start\t1", "Stop\t900", "Div\t100",
             f"DlyPID\t{loop['dly_pid']:g}", f"DlyIIR\t{loop['dly_iir']:g}"]
    for k in range(8):
        if k < len(loop["stages"]):
            s = loop["stages"][k]
            lines.append(f"{k + 1}\tNF\t{s[1]:g}\t{s[2]:g}\t{s[3]:g}" if s[0] == "notch"
                         else f"{k + 1}\tLPF\t{s[1]:g}\t{s[2]:g}\t0")
        else:
            lines.append(f"{k + 1}\t\t0\t0\t0")
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def read_characteristic(path):
    with open(path, newline="") as f:
        text = f.read()
    assert text.count("\r\n") == text.count("\n"), f"{path}: CR LF line ends"
    rows = [line.split("\t") for line in text.splitlines() if line and not line.startswith("#")]
    return text.splitlines()[0], np.array([[float(a), float(b)] for a, b in rows])


def dense_margins(loop):
    f = np.geomspace(1.0, 900.0, 400001)
    h = plant(f) * controller(f, loop)
    gain, phase = 20 * np.log10(np.abs(h)), np.unwrap(np.angle(h)) * 180 / np.pi
    cross = np.nonzero(np.diff(np.sign(gain)))[0]
    pm = min(((phase[i] + 180.0 + 180.0) % 360.0 - 180.0, f[i]) for i in cross)
    turns = np.floor((phase - 180.0) / 360.0)
    pcross = np.nonzero(np.diff(turns))[0]
    gm = min((-gain[i], f[i]) for i in pcross if gain[i] < 0)
    ms = np.abs(1 / (1 + h))
    return {"pm": pm, "gm": gm, "ms": (ms.max(), f[ms.argmax()])}


MARGIN_RE = {
    "pm": r"gain crossover ([\d.]+) Hz, phase margin (-?[\d.]+)°",
    "gm": r"phase crossover ([\d.]+) Hz, gain margin (-?[\d.]+) dB",
    "ms": r"sensitivity peak Ms ([\d.]+) \(-?[\d.]+ dB\) at ([\d.]+) Hz",
}


def check_margins(what, block, want):
    for key, pattern in MARGIN_RE.items():
        m = re.search(pattern, block)
        if not m:
            failures.append(f"{what}: no {key} line in\n{block}")
            continue
        a, b = float(m.group(1)), float(m.group(2))
        if key == "ms":
            check(f"{what} Ms", a, want["ms"][0], 0.02 * want["ms"][0])
            check(f"{what} Ms frequency", b, want["ms"][1], 0.03 * want["ms"][1])
        else:
            freq, margin = (a, b)
            check(f"{what} {key}", margin, want[key][0], 0.5 if key == "pm" else 0.2)
            check(f"{what} {key} frequency", freq, want[key][1], 0.01 * want[key][1])


def check_cli(cli):
    with tempfile.TemporaryDirectory() as root:
        program, graph, out = (os.path.join(root, d) for d in ("bin", "graph", "out"))
        os.makedirs(program)
        os.makedirs(graph)
        freqs = np.array([10 ** (k * math.log10(900.0) / 119) for k in range(120)])
        freqs = np.array([float(f"{f:f}") for f in freqs])
        p = plant(freqs)
        write_characteristic(os.path.join(graph, "plant_gain.txt"), "#PLANT", freqs, 20 * np.log10(np.abs(p)))
        write_characteristic(os.path.join(graph, "plant_phase.txt"), "#PLANT", freqs, np.degrees(np.angle(p)))
        loop = p * controller(freqs, LOOP)
        write_characteristic(os.path.join(graph, "open_gain.txt"), "#Openloop", freqs, 20 * np.log10(np.abs(loop)))
        write_characteristic(os.path.join(graph, "open_phase.txt"), "#Openloop", freqs, np.degrees(np.angle(loop)))
        write_param(os.path.join(graph, "param.txt"), LOOP)
        run = subprocess.run([cli, "design", "--program-folder", program, "--out", out],
                             capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"kestrin-cli design exited {run.returncode}: {run.stderr}")
            return
        label, gain = read_characteristic(os.path.join(out, "predicted_gain.txt"))
        _, phase = read_characteristic(os.path.join(out, "predicted_phase.txt"))
        check("predicted file label", float(label == "#Predicted"), 1.0, 0.0)
        check("predicted frequencies", gain[:, 0], freqs, 1e-4)
        check("predicted gain (dB)", gain[:, 1], 20 * np.log10(np.abs(loop)), 2e-3)
        check_angle("predicted phase (deg)", phase[:, 1], np.degrees(np.angle(loop)), 2e-3)
        with open(os.path.join(out, "iir.txt"), "rb") as f:
            iir = f.read().decode()
        check("iir.txt has LF line ends only", float("\r" in iir), 0.0, 0.0)
        lines = iir.splitlines()
        for k, s in enumerate(LOOP["stages"]):
            b, a = stage_ba(*s)
            fields = [float(x) for x in lines[k + 1].split("\t")[1:]]
            check(f"iir.txt stage {k + 1}", fields, [-a[2], b[2], -a[1], b[1], b[0]], 2e-6)
        blocks = run.stdout.split("open loop")
        want = dense_margins(LOOP)
        check_margins("measured open loop", blocks[1], want)
        check_margins("predicted open loop", blocks[2], want)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    check_sections(sys.argv[1])
    check_cli(sys.argv[2])
    for f in failures:
        print("FAIL", f)
    print(f"reference check: {len(failures)} mismatches")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
