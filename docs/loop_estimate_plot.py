#!/usr/bin/python3
"""Draws what the open-loop measurement shows against what lies behind it, for one simulated drive:
the measured open loop, the loop estimated from it (kestrin-cli design) and the true loop
(veldrix-sim response --kind loop), gain and phase on one chart; and the measured plant, the
estimated mechanics and the true mechanics on a second.

usage: /usr/bin/python3 docs/loop_estimate_plot.py BUILD_BIN_DIR PLOT_DATA_DIR SPEC OUT_PREFIX
PLOT_DATA_DIR holds the graph files of one drive, as tests/e2e/loop_estimate_e2e.py --plot-data
leaves them. Needs Debian's python3-matplotlib.
"""
import subprocess
import sys
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

matplotlib.rcParams["svg.hashsalt"] = "kestrin"  # the same SVG on every run


def curve(folder, name):
    def values(quantity):
        rows = [line.split("\t") for line in (folder / f"{name}_{quantity}.txt").read_text().splitlines()
                if line.strip() and not line.startswith("#")]
        return [float(r[0]) for r in rows], [float(r[1]) for r in rows]
    f, g = values("gain")
    _, p = values("phase")
    return f, g, p


def truth(sim, spec, kind, freqs):
    out = subprocess.run([sim, "response", "--drive", spec, "--kind", kind] + [repr(f) for f in freqs],
                         check=True, capture_output=True, text=True).stdout
    rows = [[float(v) for v in line.split("\t")] for line in out.splitlines()]
    return [r[0] for r in rows], [r[1] for r in rows], [r[2] for r in rows]


def chart(series, title, path):
    fig, (gain, phase) = plt.subplots(2, 1, sharex=True, figsize=(8, 6.5))
    for (f, g, p), label, style in series:
        gain.semilogx(f, g, style, label=label, markersize=4)
        phase.semilogx(f, p, style, label=label, markersize=4)
    gain.set_ylabel("gain (dB)")
    phase.set_ylabel("phase (deg)")
    phase.set_yticks(range(-180, 181, 90))
    phase.set_xlabel("frequency (Hz)")
    gain.set_title(title)
    for ax in (gain, phase):
        ax.grid(True, which="both", alpha=0.3)
    gain.legend(loc="lower left")
    fig.tight_layout()
    fig.savefig(path, metadata={"Date": None})


def main():
    bin_dir, data, spec, prefix = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3], sys.argv[4]
    sim = str(bin_dir / "veldrix-sim")
    first, last = curve(data, "open")[0][0], curve(data, "open")[0][-1]
    dense = [first * (last / first) ** (k / 599) for k in range(600)]
    chart([(curve(data, "open"), "measured open loop", "o"),
           (curve(data, "loop"), "estimated loop", "x"),
           (truth(sim, spec, "loop", dense), "true loop (--kind loop)", "-")],
          f"Open loop and loop gain, {spec}", f"{prefix}_loop.svg")
    chart([(curve(data, "plant"), "measured plant", "o"),
           (curve(data, "mech"), "estimated mechanics", "x"),
           (truth(sim, spec, "mechanics", dense), "true mechanics (--kind mechanics)", "-")],
          f"Plant and mechanics, {spec}", f"{prefix}_mechanics.svg")


main()
