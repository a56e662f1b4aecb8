#!/usr/bin/env python3
"""kestrin-cli report on a graph folder written here, against figures computed by hand: a position
step trace, a plant sweep with one resonance and one anti-resonance and a marked point, and an open
loop with a known crossover. Then the refusal of a graph folder without measurements.

usage: report_cli_test.py KESTRIN_CLI
"""
import math
import subprocess
import sys
import tempfile
from pathlib import Path

CLI = sys.argv[1]

# Sample 1 commands the step 0 -> 100 (the reference column changes there). By hand, from sample 1:
# 10 % (10) between samples 1 and 2 at 0.5, 90 % (90) between 3 and 4 at 2.75: rise 2.25 samples;
# peak 104: overshoot 4 %; last sample outside 100 +- 2 is sample 5: settling 6 - 1 = 5 samples;
# final error 100 - 99 = 1.
TRACE = [(0, 0), (0, 100), (20, 100), (60, 100), (100, 100), (104, 100), (100, 100), (99, 100)]


def write_trace(graph):
    head = "#POSITION\r\n#Target pos = 100\r\n#Trace  len = 8\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n#" + "-" * 36 + "\r\n"
    body = "".join(f"{n}\t{y}\t{r - y}\t{r}\r\n" for n, (y, r) in enumerate(TRACE))
    (graph / "trace_pos.txt").write_bytes((head + body).encode())


def write_pair(graph, prefix, label, freqs, gain, phase):
    for name, values in (("gain", gain), ("phase", phase)):
        head = f"{label}\r\n#Reso\t{len(freqs)}\r\n#Freq\t{name.capitalize()}\r\n#{'-' * 32}\r\n"
        body = "".join(f"{f:f}\t{v:f}\r\n" for f, v in zip(freqs, values))
        (graph / f"{prefix}_{name}.txt").write_bytes((head + body).encode())


def write_quality(graph, prefix, label, freqs, snr):
    head = f"{label}\r\n#Reso\t{len(freqs)}\r\n#Freq\tAmpA\tAmpB\tSNR[dB]\r\n#{'-' * 32}\r\n"
    body = "".join(f"{f:f}\t100.0\t100.0\t{s:f}\r\n" for f, s in zip(freqs, snr))
    (graph / f"{prefix}_quality.txt").write_bytes((head + body).encode())


# The plant: a mass (-40 dB/decade) on a grid of 20 points per decade through 200 Hz, with a peak of
# +12 dB at 200 Hz and a dip of -12 dB at 200 / 10^0.5 = 63.25 Hz, each with +-6 dB neighbours. Both
# are symmetric on the grid, so they lie on their grid points; the neighbours lie 6 dB below the
# peak, so the grid straddles it (its width is not resolved).
PLANT_F = [200 * 10 ** (j * 0.05) for j in range(-30, 8)]
BUMP = {0: 12, 1: 6, -1: 6, -10: -12, -9: -6, -11: -6}
PLANT_GAIN = [20 - 40 * math.log10(f) + BUMP.get(j, 0) for j, f in zip(range(-30, 8), PLANT_F)]
PLANT_SNR = [20.0] * len(PLANT_F)
PLANT_SNR[3] = -3.0  # 200 * 10^-1.35 = 8.93 Hz, marked

# The open loop: 20 log10(50 / f) dB crosses 0 dB at 50 Hz (exact under log-frequency
# interpolation); a constant -135 deg gives 45 deg of phase margin and no phase crossover.
OPEN_F = [10 * 10 ** (j * 0.1) for j in range(0, 15)]
OPEN_GAIN = [20 * math.log10(50 / f) for f in OPEN_F]


def run(args, cwd):
    return subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd, timeout=60)


def expect(condition, what, output):
    if not condition:
        sys.exit(f"FAIL: {what}\n{output}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        graph = Path(tmp) / "graph"
        graph.mkdir()
        program = Path(tmp) / "program"
        program.mkdir()
        write_trace(graph)
        write_pair(graph, "plant", "#PLANT", PLANT_F, PLANT_GAIN, [-180.0] * len(PLANT_F))
        write_quality(graph, "plant", "#PLANT", PLANT_F, PLANT_SNR)
        write_pair(graph, "open", "#Openloop", OPEN_F, OPEN_GAIN, [-135.0] * len(OPEN_F))
        r = run(["report", "--program-folder", str(program)], tmp)
        out = r.stdout + r.stderr
        expect(r.returncode == 0, "report exits 0", out)
        for line in ("target 100 cnt, step 100 cnt, 8 samples",
                     "rise time (10-90 %) 2.2 samples",  # 2.25 printed with one decimal
                     "overshoot 4.0 %",
                     "settling time (2 %) 5.0 samples",
                     "final error 1 cnt",
                     "resonance 200.00 Hz, +12.0 dB",
                     "measure densely around 200 Hz",
                     "anti-resonance 63.25 Hz, -12.0 dB",
                     "8.93 Hz marked: signal-to-noise -3.0 dB",
                     "gain crossover 50.00 Hz, phase margin 45.0°"):
            expect(line in r.stdout, f"report shows {line!r}", out)
        expect("trace_pos.txt (written" in r.stdout, "report shows the trace file's age", out)

        # A graph folder without measurements (empty, or holding other files) is refused.
        for name, other in (("empty", None), ("other", "iir.txt")):
            program = Path(tmp) / name / "program"
            program.mkdir(parents=True)
            if other:
                (Path(tmp) / name / "graph").mkdir()
                (Path(tmp) / name / "graph" / other).write_text("0\n")
            r = run(["report", "--program-folder", str(program)], tmp)
            expect(r.returncode == 1 and "holds no measurement" in r.stderr, f"graph folder {name} is refused",
                   r.stderr)

        # A folder whose files hold their headers and no rows (runs stopped before their first point or
        # sample): each is named with "empty file", and the refusal does not claim the files are missing.
        program = Path(tmp) / "headers" / "program"
        program.mkdir(parents=True)
        headers = program.parent / "graph"
        headers.mkdir()
        write_pair(headers, "open", "#Openloop", [], [], [])
        write_pair(headers, "plant", "#PLANT", [], [], [])
        (headers / "trace_pos.txt").write_bytes(
            b"#POSITION\r\n#Target pos = 100\r\n#Trace  len = 0\r\n#n\tpos[cnt]\terr[cnt]\tref[cnt]\r\n")
        r = run(["report", "--program-folder", str(program)], tmp)
        out = r.stdout + r.stderr
        expect(r.returncode == 1 and "holds no measurement" in r.stderr, "header-only files are refused", out)
        expect(r.stdout.count("empty file") == 3, "each header-only measurement is an empty file", out)
        for name in ("open_gain.txt", "plant_gain.txt", "trace_pos.txt"):
            expect(f"{headers / name} (written" in r.stdout, f"report names {name}", out)
            expect(name not in r.stderr, f"the refusal does not say {name} is missing", out)

        # Files whose writer was cut off inside a line: each is said to be cut short with what it
        # holds of what its header announced, its broken line is left out (read, the reference of
        # "5\t104\t-4\t10" would make the target 10), and the report fails.
        trace = (graph / "trace_pos.txt").read_bytes()
        (graph / "trace_pos.txt").write_bytes(trace[:trace.index(b"5\t104\t-4\t100") + len("5\t104\t-4\t10")])
        head = "#VELOCITY\r\n#Target vel = 5\r\n#Trace  len = 16000\r\n#n\tvel[cnt/s]\terr[cnt/s]\tref[cnt/s]\r\n"
        (graph / "trace_vel.txt").write_bytes((head + "".join(f"{n}\t0\t0\t0\r\n" for n in range(5673)) + "5673\t1").encode())
        gain = (graph / "open_gain.txt").read_bytes()
        cut = [i for i in range(len(gain)) if gain.startswith(b"\r\n", i)][13] + 5  # inside data line 11
        (graph / "open_gain.txt").write_bytes(gain[:cut])
        r = run(["report", "--program-folder", str(Path(tmp) / "program")], tmp)
        out = r.stdout + r.stderr
        expect(r.returncode == 1 and "cut short" in r.stderr, "a damaged file fails the report", out)
        for line in ("cut short: 5 of 8 samples", "target 100 cnt, step 100 cnt, 5 samples",
                     "cut short: 5,673 of 16,000 samples", "cut short: 10 of 15 points", "open loop, 10 points"):
            expect(line in r.stdout, f"report shows {line!r}", out)
    print("ok")


if __name__ == "__main__":
    main()
