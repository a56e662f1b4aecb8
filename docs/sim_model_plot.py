#!/usr/bin/python3
"""The simulated drive's model as veldrix-sim computes it (veldrix-sim response): the mechanics of
three drives (the default two-mass drive with its 350 Hz resonance, a softer one at 120 Hz and a
rigid one) and the loop gain each closes with the factory gains. Draws docs/sim_model.svg with
Debian's python3-matplotlib.

usage: docs/sim_model_plot.py [BUILD_BIN_DIR]     (default build/bin)
"""
import subprocess
import sys
from pathlib import Path

import matplotlib

matplotlib.use("svg")
matplotlib.rcParams["svg.hashsalt"] = "kestrin"  # the same ids on every run
import matplotlib.pyplot as plt  # noqa: E402

from plot_common import broken_at_wraps  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
DRIVES = [
    ("default: 350 Hz, damping 0.05, inertia ratio 0.5", "friction=0"),
    ("120 Hz, damping 0.02, inertia ratio 0.8, accel 6000",
     "friction=0,resonance=120,damping=0.02,inertia_ratio=0.8,accel=6000"),
    ("rigid (inertia_ratio=0)", "friction=0,inertia_ratio=0"),
]
# Log-spaced from 1 to 450 Hz; the loop leaves out 500 Hz and its multiples, so stay below.
FREQS = [10 ** (k / 100) for k in range(0, 266)]


def response(sim, spec, kind):
    out = subprocess.run([sim, "response", "--drive", spec, "--kind", kind] + ["%.6g" % f for f in FREQS],
                         check=True, capture_output=True, text=True).stdout
    rows = [[float(v) for v in line.split("\t")] for line in out.splitlines() if line.strip()]
    return [r[0] for r in rows], [r[1] for r in rows], [r[2] for r in rows]


def main():
    bin_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bin"
    sim = str(bin_dir / "veldrix-sim")
    fig, axes = plt.subplots(2, 2, figsize=(11, 6.5), sharex=True)
    for label, spec in DRIVES:
        for column, kind in enumerate(("mechanics", "loop")):
            f, gain, phase = response(sim, spec, kind)
            axes[0][column].semilogx(f, gain, label=label)
            axes[1][column].semilogx(*broken_at_wraps(f, phase), label=label)
    axes[0][0].set_title("motor position per torque command (--kind mechanics)", fontsize=10)
    axes[0][1].set_title("loop gain, factory P 2, I 0.1, D 32 (--kind loop)", fontsize=10)
    for column in range(2):
        axes[0][column].set_ylabel("gain [dB]")
        axes[1][column].set_ylabel("phase [deg]")
        axes[1][column].set_xlabel("frequency [Hz]")
        axes[1][column].set_yticks(range(-180, 181, 90))
        for row in range(2):
            axes[row][column].grid(True, which="both", alpha=0.3)
    axes[0][1].axhline(0, color="black", linewidth=0.8)
    axes[0][0].legend(fontsize=8, loc="lower left")
    fig.tight_layout()
    out = ROOT / "docs" / "sim_model.svg"
    fig.savefig(out, metadata={"Date": None})
    print("wrote", out)


if __name__ == "__main__":
    main()
