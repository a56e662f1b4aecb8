#!/usr/bin/env python3
"""How good is `kestrin-cli tune` against the best a search of its own can do on the TRUE loop?

For each drive: measure the plant and the open loop on a simulated drive, tune, and judge the tuned
loop on the simulator's truth (`veldrix-sim response`): crossover, margins, load-disturbance IAE
(tests/e2e/tune_goals_e2e.py computes it). Then an outside optimiser, knowing nothing of the tool,
searches P, I, D and a notch at the drive's true resonance (depth, width, frequency) for the
highest crossover whose TRUE loop meets the same margin targets and leaves a disturbance IAE no
larger than the factory gains' (the disturbance goal): random starts, then a pattern search, the
loop computed from the drive's position-per-output response (`--kind loop` with P 1, I 0, D 0)
times the controller, and the winner checked once more by the simulator with its real stages.
Prints per drive the tuned crossover, the optimiser's, and their ratio (the goal: at least 0.9).

usage: bench/tune_goal_bench.py [BUILD_BIN_DIR]
"""
import cmath
import math
import random
import sys
import tempfile
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from tune_e2e import Drive, TARGETS, loop_margins, true_loop, tuned_spec  # noqa: E402
from tune_goals_e2e import (CONTROL_PERIOD, DRIVES, FOLDS, PERIODS, TORQUE, response,  # noqa: E402
                            disturbance_iae)

DENSE = np.array([10 ** (k * math.log10(499) / 1200) for k in range(1201)])
BINS = (np.arange(PERIODS) + 0.5) / (PERIODS * CONTROL_PERIOD)
STARTS = 300
ITERATIONS = 400


def controller(f, p, i, d, notch):
    """The drive's PID and a notch (Hz, depth dB, width Zn2) or none at f, by the prewarped bilinear map."""
    z1 = np.exp(-2j * math.pi * f * CONTROL_PERIOD)
    c = p + i / (1 - z1) + d * (1 - z1)
    if notch:
        hz, depth, zn2 = notch
        w = 2 * math.pi * hz
        warped = w * np.tan(math.pi * f * CONTROL_PERIOD) / math.tan(w * CONTROL_PERIOD / 2)
        s = 1j * warped
        zn1 = zn2 * 10 ** (-depth / 20)
        c = c * (s * s + 2 * zn1 * w * s + w * w) / (s * s + 2 * zn2 * w * s + w * w)
    return c


class Judge:
    """The drive's true loop for any controller, and the disturbance it leaves."""

    def __init__(self, bin_dir, spec):
        unit = spec + ",p=1,i=0,d=0"
        self.dense_g = response(bin_dir, unit, "loop", DENSE)
        self.bins_g = response(bin_dir, unit, "loop", BINS)
        folded = np.concatenate([BINS + n / CONTROL_PERIOD for n in range(FOLDS + 1)])
        below = np.concatenate([n / CONTROL_PERIOD - BINS for n in range(1, FOLDS + 1)])
        mech = response(bin_dir, spec, "mechanics", folded).reshape(FOLDS + 1, PERIODS)
        mech_below = np.conj(response(bin_dir, spec, "mechanics", below).reshape(FOLDS, PERIODS))
        x = sum(mech[n] * TORQUE / (2j * math.pi * (BINS + n / CONTROL_PERIOD)) for n in range(FOLDS + 1))
        x = x + sum(mech_below[n - 1] * TORQUE / (2j * math.pi * (BINS - n / CONTROL_PERIOD))
                    for n in range(1, FOLDS + 1))
        self.x = x / CONTROL_PERIOD

    def margins(self, params):
        l = self.dense_g * controller(DENSE, *params)
        points = [(f, 20 * math.log10(abs(v)), math.degrees(cmath.phase(v))) for f, v in zip(DENSE, l)]
        return loop_margins(points)

    def iae(self, params):
        l = self.bins_g * controller(BINS, *params)
        y = (np.fft.ifft(self.x / (1 + l)) * np.exp(1j * math.pi * np.arange(PERIODS) / PERIODS)).real
        return float(np.sum(np.abs(y)) * CONTROL_PERIOD)


def meets(m):
    return (m["crossover"] and m["pm"] >= TARGETS["pm"] and (m["gm"] is None or m["gm"] >= TARGETS["gm"]) and
            (m["conditional"] is None or m["conditional"] >= TARGETS["gm"]) and m["ms"] <= TARGETS["ms"])


def optimise(judge, resonance, iae_goal, seed=1):
    """The highest true crossover meeting the targets and the disturbance goal."""
    rng = random.Random(seed)

    def score(v):
        p, i, d = (10 ** v[0], 10 ** v[1], 10 ** v[2])
        notch = (resonance * v[5], v[3], v[4]) if resonance and v[3] > 0.5 else None
        params = (p, i, d, notch)
        m = judge.margins(params)
        if not meets(m) or judge.iae(params) > iae_goal:
            return -1, params, m
        return m["crossover"], params, m

    best = (-1, None, None, None)
    for _ in range(STARTS):
        v = [rng.uniform(-0.5, 1.0), rng.uniform(-2, 0), rng.uniform(0.8, 2.2),
             rng.uniform(0, 20) if resonance else 0, rng.uniform(0.05, 0.6), rng.uniform(0.95, 1.05)]
        s = score(v)
        if s[0] > best[0]:
            best = (s[0], v, s[1], s[2])
    if best[1] is None:
        return best
    steps = [0.05, 0.05, 0.05, 2.0, 0.05, 0.01]
    v = best[1]
    for _ in range(ITERATIONS):
        moved = False
        for k in range(len(v)):
            for sign in (1, -1):
                trial = list(v)
                trial[k] += sign * steps[k]
                s = score(trial)
                if s[0] > best[0]:
                    best, v, moved = (s[0], trial, s[1], s[2]), trial, True
        if not moved:
            steps = [s / 2 for s in steps]
            if steps[0] < 1e-3:
                break
    return best


def spec_of(spec, params):
    p, i, d, notch = params
    text = f"{spec},p={p:.6g},i={i:.6g},d={d:.6g}"
    if notch:
        hz, depth, zn2 = notch
        text += f",filter1=notch/{hz:.6g}/{zn2 * 10 ** (-depth / 20):.6g}/{zn2:.6g}"
    return text


def main():
    bin_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bin"
    ratios = []
    for name, spec in DRIVES:
        with tempfile.TemporaryDirectory() as tmp:
            drive = Drive(bin_dir, Path(tmp), spec)
            try:
                tune = drive.tuned()
            finally:
                drive.close()
        tuned = tuned_spec(spec, tune)
        tuned_loop = loop_margins(true_loop(bin_dir, tuned))
        factory_iae, tuned_iae = disturbance_iae(bin_dir, spec), disturbance_iae(bin_dir, tuned)
        judge = Judge(bin_dir, spec)
        res = dict(kv.split("=") for kv in spec.split(",")).get("resonance")
        resonance = None if "inertia_ratio=0," in spec + "," else float(res or 350)
        found = optimise(judge, resonance, factory_iae)
        # Only a design the simulator itself confirms counts.
        outside = loop_margins(true_loop(bin_dir, spec_of(spec, found[2]))) if found[2] else None
        best = outside["crossover"] if outside and meets(outside) and outside["crossover"] < 400 else None
        ratio = tuned_loop["crossover"] / best if best else float("nan")
        ratios.append(ratio)
        print(f"{name}: tuned {tuned_loop['crossover']:.1f} Hz (IAE {tuned_iae / factory_iae:.2f} x factory, "
              f"PM {tuned_loop['pm']:.1f}, Ms {tuned_loop['ms']:.2f}); outside optimiser {best or float('nan'):.1f} Hz "
              f"({spec_of(spec, found[2]) if found[2] else 'nothing found'}); ratio {ratio:.3f}")
    confirmed = sorted(r for r in ratios if r == r)
    if confirmed:
        print(f"crossover tuned / outside optimiser: min {confirmed[0]:.3f}, median {confirmed[len(confirmed) // 2]:.3f}"
              f" ({len(confirmed)} of {len(ratios)} drives confirmed)")


if __name__ == "__main__":
    main()
