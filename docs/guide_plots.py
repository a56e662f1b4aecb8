#!/usr/bin/python3
"""Follows "A first tuned loop" of docs/guide.md on a simulated drive and draws what it measured:
the position step with the factory gains, after tuning and after the trade by hand
(docs/guide_step.svg), and the open loop measured before and after tuning beside the prediction of
kestrin-cli tune (docs/guide_open_loop.svg), with Debian's python3-matplotlib; and the window's own
charts of the last open loop and step, as kestrin --export-charts renders them
(docs/guide_export_open_gain.png, docs/guide_export_trace_pos.png). Prints every command's output, so the figures quoted in the guide
can be checked against a run.

usage: docs/guide_plots.py [BUILD_BIN_DIR]     (default build/bin)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("svg")
matplotlib.rcParams["svg.hashsalt"] = "kestrin"  # the same ids on every run
import matplotlib.pyplot as plt  # noqa: E402

from plot_common import broken_at_wraps  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
SCALE = "20"
# The guide's sweep.seq: plant and open loop on one grid; --sub open measures the open loop alone.
SWEEP = """// The plant, then the open loop, of drive 1 on one grid: 80 points from 1 to 450 Hz.
CMDQVE;
start;
int r;
r = trace_openloop(1, 1, 450, 80, 2000, 1, 1);
gosub open;
end;

sub open;
r = trace_openloop(1, 1, 450, 80, 2000, 1, 0);
endsub;
"""


def numeric_rows(path):
    """The data lines of a graph file (its header lines do not start with a number)."""
    rows = []
    for line in Path(path).read_text(encoding="ascii", errors="replace").splitlines():
        fields = line.split("\t")
        try:
            rows.append([float(v) for v in fields])
        except ValueError:
            continue
    return rows


def characteristic(graph, name):
    gain = numeric_rows(graph / f"{name}_gain.txt")
    phase = numeric_rows(graph / f"{name}_phase.txt")
    return [r[0] for r in gain], [r[1] for r in gain], [r[1] for r in phase]


class Walk:
    """The guide's commands, on one drive in a private simulator folder and a scratch program folder."""

    def __init__(self, bin_dir, work):
        self.bin = bin_dir
        self.program = work / "bin"
        self.graph = work / "graph"
        self.program.mkdir()
        self.env = dict(os.environ, VELDRIX_SIM_DIR=str(work / "drives"))
        self.sim = subprocess.Popen([str(bin_dir / "veldrix-sim"), "--time-scale", SCALE,
                                     "--drive", "id=1,set=QVE"], env=self.env, stdout=subprocess.PIPE, text=True)
        print(self.sim.stdout.readline().strip())

    def cli(self, *args):
        command = [str(self.bin / "kestrin-cli"), args[0], "--program-folder", str(self.program), *args[1:]]
        print("$ kestrin-cli", " ".join(args), flush=True)
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        print(done.stdout + done.stderr, flush=True)
        if done.returncode != 0:
            raise SystemExit(f"exit status {done.returncode}")
        return done.stdout

    def run(self, seq, *options):
        return self.cli("run", "--time-scale", SCALE, *options, str(seq))

    def export_charts(self, folder):
        """The window's charts of the graph folder as PNG files, without a window."""
        subprocess.run([str(self.bin / "kestrin"), "--program-folder", str(self.program), "--export-charts",
                        str(folder)], env=self.env, check=True, capture_output=True)

    def end(self):
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait()


def draw_steps(steps, out):
    """Each step from where it started, so that steps taken one after another share the axes."""
    fig, ax = plt.subplots(figsize=(8, 4))
    for label, rows in steps:
        start = rows[0][1]
        ax.plot([r[0] for r in rows], [r[1] - start for r in rows], label=label)
    first = steps[0][1]
    ax.plot([r[0] for r in first], [r[3] - first[0][1] for r in first], "k--", linewidth=0.8, label="reference")
    ax.set_xlabel("sample (100 µs)")
    ax.set_ylabel("position [counts]")
    ax.set_title("trace_position(1, 1000, 2000): position from where the step started")
    ax.grid(True, alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None})


def draw_open_loops(before, predicted, after, out):
    fig, (gain, phase) = plt.subplots(2, 1, figsize=(8, 6.5), sharex=True)
    styles = (("factory gains, measured", before, "o-"),
              ("tuned, loop gain predicted by kestrin-cli tune", predicted, "-"),
              ("tuned, measured", after, "s-"))
    for label, (f, g, p), style in styles:
        gain.semilogx(f, g, style, markersize=4, label=label)
        phase.semilogx(*broken_at_wraps(f, p), style, markersize=4, label=label)
    gain.axhline(0, color="black", linewidth=0.8)
    gain.set_ylabel("gain [dB]")
    phase.set_ylabel("phase [deg]")
    phase.set_yticks(range(-180, 181, 90))
    phase.set_xlabel("frequency [Hz]")
    gain.set_title("open loop of the simulated drive id=1,set=QVE, 80 points from 1 to 450 Hz")
    for ax in (gain, phase):
        ax.grid(True, which="both", alpha=0.3)
    gain.legend(fontsize=9)
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None})


def main():
    bin_dir = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build" / "bin").resolve()
    work = Path(tempfile.mkdtemp())
    sweep = work / "sweep.seq"
    sweep.write_text(SWEEP)
    walk = Walk(bin_dir, work)
    steps = []

    def step(label):
        walk.run(EXAMPLES / "first_step.seq")
        walk.cli("report")
        steps.append((label, numeric_rows(walk.graph / "trace_pos.txt")))

    try:
        walk.cli("list")
        step("factory gains")
        walk.run(sweep)
        walk.cli("report")
        open_before = characteristic(walk.graph, "open")
        walk.cli("tune", "--id", "1", "--set", "QVE")
        predicted = characteristic(walk.graph, "predicted")
        walk.run(walk.graph / "tune_apply.seq")
        walk.run(sweep, "--sub", "open")
        walk.cli("report")
        open_after = characteristic(walk.graph, "open")
        step("tuned")
        # The trade by hand: the factory gains with the notch of the tune.
        mine = work / "mine.txt"
        lines = (walk.graph / "param.txt").read_bytes().split(b"\r\n")
        factory = {b"P": b"2", b"I": b"0.1", b"D": b"32"}
        mine.write_bytes(b"\r\n".join(
            k + b"\t" + factory[k] if (k := line.split(b"\t")[0]) in factory else line for line in lines))
        walk.cli("design", "--param", str(mine), "--id", "1", "--set", "QVE")
        walk.run(walk.graph / "design_apply.seq")
        walk.run(sweep, "--sub", "open")
        walk.cli("report")
        step("factory gains with the tuned notch")
        walk.export_charts(work / "charts")
        for name in ("open_gain", "trace_pos"):
            shutil.copy(work / "charts" / f"{name}.png", ROOT / "docs" / f"guide_export_{name}.png")
    finally:
        walk.end()
        shutil.rmtree(work, ignore_errors=True)
    draw_steps(steps, ROOT / "docs" / "guide_step.svg")
    draw_open_loops(open_before, predicted, open_after, ROOT / "docs" / "guide_open_loop.svg")
    print("wrote docs/guide_step.svg, docs/guide_open_loop.svg and docs/guide_export_*.png")


if __name__ == "__main__":
    main()
