#!/usr/bin/env python3
"""End to end on a simulated drive: measure the plant and the open loop, predict the open loop from the
measured plant with the drive's own PID gains (kestrin-cli design), and hold the prediction against
the measurement. Then add a notch at the drive's resonance: the predicted gain margin rises, and the
open loop measured with the notch loaded into the drive confirms it.

usage: design_e2e.py BUILD_BIN_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from characteristic import characteristic

BIN = Path(sys.argv[1])
CLI = str(BIN / "kestrin-cli")
DRIVE = "id=1,set=QVE,friction=0,noise=0"
NOTCH = ("NF", 350, 0.05, 0.5)
WIDE = "1, 450, 20, 2000, 1"       # 20 points from 1 to 450 Hz: the prediction against the measurement
NARROW = "150, 450, 40, 2000, 1"   # dense around the resonance: the phase crossover and its gain margin
# A sanitizer build keeps up with a lower time scale (KESTRIN_TEST_TIME_SCALE) than the usual 50.
TIME_SCALE = os.environ.get("KESTRIN_TEST_TIME_SCALE", "50")


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if r.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout


def measure(work, spec, plant, sweep):
    seq = work / "measure.seq"
    lines = ["start;", "CMDQVE;"]
    if plant:
        lines.append(f"trace_openloop(1, {sweep}, 1);")
    lines += [f"trace_openloop(1, {sweep}, 0);", "end;"]
    seq.write_text("\n".join(lines) + "\n")
    run([CLI, "run", "--simulate", spec, "--time-scale", TIME_SCALE, "--program-folder", str(work / "bin"), str(seq)])


def write_param(path, stages):
    text = "P\t2\r\nI\t0.1\r\nD\t32\r\nStart\t1\r\nStop\t900\r\nDiv\t100\r\nDlyPID\t0.00022\r\nDlyIIR\t0.000105\r\n"
    for k in range(8):
        if k < len(stages):
            kind, hz, z1, z2 = stages[k]
            text += f"{k + 1}\t{kind}\t{hz:g}\t{z1:g}\t{z2:g}\r\n"
        else:
            text += f"{k + 1}\t\t0\t0\t0\r\n"
    path.write_bytes(text.encode())


def design(work, stages):
    write_param(work / "graph" / "param.txt", stages)
    out = run([CLI, "design", "--program-folder", str(work / "bin")])
    return out


def gain_margin(section):
    m = re.search(r"gain margin (-?[0-9.]+) dB", section)
    return float(m.group(1)) if m else None


def margins(out):
    measured, predicted = out.split("Predicted open loop", 1)
    return gain_margin(measured.split("Measured open loop", 1)[1]), gain_margin(predicted)


def phase_diff(a, b):
    return (a - b + 180.0) % 360.0 - 180.0


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        (work / "bin").mkdir()
        graph = work / "graph"

        measure(work, DRIVE, plant=True, sweep=WIDE)
        design(work, [])
        measured_gain = characteristic(graph / "open_gain.txt")
        measured_phase = characteristic(graph / "open_phase.txt")
        predicted_gain = characteristic(graph / "predicted_gain.txt")
        predicted_phase = characteristic(graph / "predicted_phase.txt")
        assert len(measured_gain) == len(predicted_gain) >= 18, (len(measured_gain), len(predicted_gain))
        worst_db = worst_deg = 0.0
        for (f, mg), (_, pg), (_, mp), (_, pp) in zip(measured_gain, predicted_gain, measured_phase, predicted_phase):
            if not 1.0 <= f <= 450.0:
                continue
            worst_db = max(worst_db, abs(mg - pg))
            worst_deg = max(worst_deg, abs(phase_diff(mp, pp)))
        print(f"prediction vs measured open loop: worst {worst_db:.3f} dB, {worst_deg:.3f} deg")
        assert worst_db <= 1.0 and worst_deg <= 5.0

        measure(work, DRIVE, plant=True, sweep=NARROW)
        gm_measured, gm_predicted = margins(design(work, []))
        print(f"without notch: measured gain margin {gm_measured} dB, predicted {gm_predicted} dB")
        assert gm_measured is not None and gm_predicted is not None

        out_notch = design(work, [NOTCH])
        _, gm_predicted_notch = margins(out_notch)
        print(f"notch at 350 Hz: predicted gain margin {gm_predicted_notch} dB")
        assert gm_predicted_notch is not None and gm_predicted_notch > gm_predicted + 3.0

        kind, hz, z1, z2 = NOTCH
        measure(work, f"{DRIVE},filter1=notch/{hz}/{z1}/{z2}", plant=False, sweep=NARROW)
        gm_measured_notch, _ = margins(design(work, [NOTCH]))
        print(f"notch loaded into the drive: measured gain margin {gm_measured_notch} dB")
        assert gm_measured_notch is not None and gm_measured_notch > gm_measured + 3.0
        assert abs(gm_measured_notch - gm_predicted_notch) <= 1.0


if __name__ == "__main__":
    main()
