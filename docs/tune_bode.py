#!/usr/bin/python3
"""The tuned loop beside the factory one, as measured: on a simulated drive (the default mechanics,
resonance 350 Hz), measures the open loop with the factory gains, runs the automatic round as the
end-to-end test does (plant and open loop on one grid, tune, load), measures the open loop again
and draws both measured Bode plots into docs/tune_bode.svg (Debian's python3-matplotlib). Prints
what the tune printed and the margins kestrin-cli design reads from each measured open loop.

usage: docs/tune_bode.py [BUILD_BIN_DIR]
"""
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

from plot_common import broken_at_wraps  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import tune_e2e  # noqa: E402

SPEC = "friction=0"
FACTORY_PARAM = b"P\t2\r\nI\t0.1\r\nD\t32\r\n"


def measured_open_loop(drive):
    gain = tune_e2e.characteristic(drive.graph / "open_gain.txt")
    phase = tune_e2e.characteristic(drive.graph / "open_phase.txt")
    return [f for f, _ in gain], [g for _, g in gain], [p for _, p in phase]


def main():
    bin_dir = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bin"
    with tempfile.TemporaryDirectory() as tmp:
        drive = tune_e2e.Drive(bin_dir, Path(tmp), SPEC)
        try:
            drive.graph.mkdir(exist_ok=True)
            (drive.graph / "param.txt").write_bytes(FACTORY_PARAM)
            drive.measure(plant=True, open_loop=True)
            factory = measured_open_loop(drive), drive.measured_margins()
            # The round of the end-to-end test: plant and open loop on one grid, tune, load.
            round_output = drive.tuned()
            drive.measure(plant=False, open_loop=True)
            tuned = measured_open_loop(drive), drive.measured_margins()
        finally:
            drive.close()
    print(round_output)
    print("factory, measured:", factory[1])
    print("tuned, measured:  ", tuned[1])

    fig, (ax_gain, ax_phase) = plt.subplots(2, 1, sharex=True, figsize=(7.5, 6))
    for (curve, margins), label, colour in ((factory, "factory gains", "#808080"), (tuned, "tuned", "#c03020")):
        f, g, p = curve
        text = f"{label}: crossover {margins['crossover']:.0f} Hz, PM {margins['pm']:.0f}°, Ms {margins['ms']:.2f}"
        ax_gain.semilogx(f, g, "o-", ms=3, color=colour, label=text)
        ax_phase.semilogx(*broken_at_wraps(f, p), "o-", ms=3, color=colour)
    ax_gain.axhline(0, color="black", lw=0.8)
    ax_phase.axhline(-180, color="black", lw=0.8)
    ax_phase.axhline(180, color="black", lw=0.8)
    ax_gain.set_ylabel("open-loop gain (dB)")
    ax_phase.set_ylabel("phase (deg)")
    ax_phase.set_xlabel("frequency (Hz)")
    ax_phase.set_ylim(-180, 180)
    ax_gain.legend(loc="lower left", fontsize=8)
    ax_gain.set_title("Measured open loop of the simulated drive (resonance 350 Hz)", fontsize=10)
    for ax in (ax_gain, ax_phase):
        ax.grid(True, which="both", lw=0.3)
    fig.tight_layout()
    fig.savefig(ROOT / "docs" / "tune_bode.svg", metadata={"Date": None})


if __name__ == "__main__":
    main()
