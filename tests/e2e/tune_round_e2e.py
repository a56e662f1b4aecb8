#!/usr/bin/env python3
"""End to end: `kestrin-cli tune --round` on four simulated drives kept running across commands: one
whose factory loop sings, one with its resonance near 450 Hz, a very light load (it sings too), a
rigid one with encoder noise. After each round the drive is read back: a round that tuned leaves
the tuned P, I, D in the drive with the servo on and a step that does not sing; a round that
failed leaves the saved gains, and the servo off when those sing. Before and after are printed.
On the singing drive a plain sweep first says that the loop oscillates, with exit status 5.

usage: tune_round_e2e.py BUILD_BIN_DIR
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from tune_e2e import SCALE, Drive

POINTS = "40"
# (name, drive SPEC, whether the factory loop sings)
DRIVES = [
    ("sings: 230 Hz, damping 0.03, inertia ratio 0.8", "resonance=230,damping=0.03,inertia_ratio=0.8", True),
    ("resonance near 450 Hz", "resonance=450,damping=0.05,friction=0", False),
    ("very light load", "accel=30000,resonance=253,damping=0.03,inertia_ratio=0.3", True),
    ("rigid, noise 2", "inertia_ratio=0,noise=2", False),
]
GAINS = re.compile(r"P ([-\d.e+]+), I ([-\d.e+]+), D ([-\d.e+]+)")

READ_BACK = """CMDQVE;
start;
int r;
int n;
float v;
r = read_mot_stat(1, 0);
print("status ", sys_status);
n = 0;
loop (n < 3);
  r = read_mot_cmd(1, &01, n);
  v = read_data_f;
  print("gain ", v);
  n = n + 1;
endloop;
end;
"""
STEP = "CMDQVE;\nstart;\nint r;\nr = trace_position(1, 1000, 4000);\nend;\n"
SWEEP = "CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 1, 450, 12, 2000, 1, 0);\nend;\n"


def cli(drive, *args):
    return subprocess.run([drive.cli_path, *args, "--program-folder", str(drive.work / "bin"), "--time-scale", SCALE],
                          capture_output=True, text=True, timeout=600, env=drive.env)


def sequence(drive, name, text):
    path = drive.work / name
    path.write_text(text)
    return cli(drive, "run", str(path))


def read_back(drive):
    """The servo status byte and P, I, D as the drive holds them."""
    out = sequence(drive, "read_back.seq", READ_BACK).stdout
    status = int(re.search(r"^status (\d+)", out, re.M).group(1))
    gains = [float(v) for v in re.findall(r"^gain ([-\d.e+]+)", out, re.M)]
    assert len(gains) == 3, out
    return status, gains


def close(a, b):
    return all(abs(x - y) <= 1e-4 * max(1.0, abs(y)) for x, y in zip(a, b))


def check_round(bin_dir, name, spec, sings):
    with tempfile.TemporaryDirectory() as tmp:
        drive = Drive(bin_dir, Path(tmp), spec)
        try:
            if sings:
                sweep = sequence(drive, "sweep.seq", SWEEP)
                assert sweep.returncode == 5, (sweep.returncode, sweep.stdout)
                assert re.search(r"ループが発振しています \(\d+ Hz\)", sweep.stdout), sweep.stdout
            r = cli(drive, "tune", "--round", "--id", "1", "--points", POINTS)
            out = r.stdout
            print(f"{name}: exit {r.returncode}\n" + "\n".join("    " + line for line in out.splitlines()))
            print("    " + r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "")
            saved = [float(v) for v in GAINS.search(re.search(r"^save: saved (.*)$", out, re.M).group(1)).groups()]
            assert "Before: P" in out and "  step " in out, out
            assert sings or r.returncode == 0, f"{name}: a drive that does not sing was not tuned"
            if sings:
                assert re.search(r"^check: the loop oscillates at \d+ Hz", out, re.M), out
                assert "The saved design sang at" in out, out
            status, gains = read_back(drive)
            if r.returncode == 0:
                assert "After: P" in out and "estimated loop (the loop" in out.split("After: P", 1)[1], out
                tuned = [float(v) for v in GAINS.search(re.search(r"^done: the drive runs (.*)$", out, re.M).group(1)).groups()]
                assert close(gains, tuned), (gains, tuned)
                assert status & 0x04, f"servo off after a tuned round: status {status:#x}"
                step = sequence(drive, "step.seq", STEP)
                assert step.returncode == 0 and "completed" in step.stdout, step.stdout
            else:
                assert r.returncode in (1, 5), r.returncode
                assert "The drive runs its saved design again" in out, out
                assert close(gains, saved), (gains, saved)
                if sings:
                    assert not status & 0x04, f"a drive that sings left with its servo on: status {status:#x}"
        finally:
            drive.close()


def main():
    bin_dir = Path(sys.argv[1])
    for d in DRIVES:
        check_round(bin_dir, *d)


if __name__ == "__main__":
    main()
