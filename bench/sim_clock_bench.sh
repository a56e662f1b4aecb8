#!/usr/bin/env bash
# Whether the simulator keeps up with its time scale, as ratios measured in one run:
#  - a 1000-point open-loop sweep at --time-scale 200: wall time over its waits (the drive time the
#    same sweep takes in --lockstep, where only waits move it) / 200, and over the drive time it took
#    / 200 (1 = the simulator kept up); drive times are read from `veldrix-sim ctl time`;
#  - listing 128 drives against listing 1 drive x 128 / 10 (the goal: within 2x, linear);
#  - the rate one default drive makes at --time-scale 2000, and the idle cost of drives at 100.
# Usage: bench/sim_clock_bench.sh [POINTS] (default 1000). Builds nothing; runs each case 3 times
# and reports min/median.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "${1:-1000}" "$PWD/build/bin" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
points, bin_dir = int(sys.argv[1]), sys.argv[2]
sim, cli = f"{bin_dir}/veldrix-sim", f"{bin_dir}/kestrin-cli"

class Simulator:
    def __init__(self, scale, drives, lockstep=False):
        self.work = tempfile.TemporaryDirectory()
        self.dir = f"{self.work.name}/sim"
        args = [sim, "--dir", self.dir, "--time-scale", str(scale)] + (["--lockstep"] if lockstep else [])
        for spec in drives:
            args += ["--drive", spec]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()  # "veldrix-sim: N drive(s) in DIR" once all listen
    def time(self):
        out = subprocess.run([sim, "ctl", "--dir", self.dir, "time"], capture_output=True, text=True).stdout.split()
        return float(out[1]), float(out[6])  # drive time, rate
    def cpu(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    def env(self):
        return dict(os.environ, VELDRIX_SIM_DIR=self.dir)
    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.work.cleanup()

def median_min(values):
    return f"min {min(values):.3f}, median {statistics.median(values):.3f}"

def sweep(lockstep=False):
    s = Simulator(200, ["id=1,set=QVE,noise=0,friction=0"], lockstep)
    try:
        seq = f"{s.work.name}/sweep.seq"
        os.makedirs(f"{s.work.name}/bin")
        with open(seq, "w") as f:
            f.write(f"CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 1, 450, {points}, 2000, 1, 0);\nend;\n")
        drive0, _ = s.time()
        start = time.monotonic()
        subprocess.run([cli, "run", "--program-folder", f"{s.work.name}/bin", seq], cwd=s.work.name, env=s.env(),
                       check=True, capture_output=True)
        wall = time.monotonic() - start
        drive1, _ = s.time()
        return wall, (drive1 - drive0) / 200
    finally:
        s.close()

def listing(count):
    s = Simulator(100, [f"id={i % 256},name=d{i}" for i in range(count)])
    try:
        start = time.monotonic()
        subprocess.run([cli, "list"], env=s.env(), check=True, capture_output=True)
        return time.monotonic() - start
    finally:
        s.close()

def rate(scale, drives, seconds=2.0):
    s = Simulator(scale, [f"id={i + 1},name=d{i}" for i in range(drives)])
    try:
        time.sleep(0.5)
        cpu0, (drive0, _) = s.cpu(), s.time()
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu1, (drive1, r) = s.cpu(), s.time()
        real = time.monotonic() - t0
        return (drive1 - drive0) / real, (cpu1 - cpu0) / real
    finally:
        s.close()

waits = sweep(lockstep=True)[1]
runs = [sweep() for _ in range(3)]
print(f"{points}-point sweep at --time-scale 200: waits {waits:.3f} s; wall {median_min([w for w, _ in runs])} s; "
      f"wall / waits {median_min([w / waits for w, _ in runs])} (goal 1.1); "
      f"drive time / 200 {median_min([d for _, d in runs])} s; wall / (drive time / 200) "
      f"{median_min([w / d for w, d in runs])}")
one = [listing(1) for _ in range(3)]
many = [listing(128) for _ in range(3)]
print(f"list 1 drive: {median_min(one)} s; 128 drives: {median_min(many)} s; "
      f"128 / (1 x 128 / 10): {median_min([m / (statistics.median(one) * 12.8) for m in many])} (goal 2)")
for scale, drives in ((2000, 1), (800, 2), (100, 2), (100, 16)):
    got = [rate(scale, drives) for _ in range(3)]
    print(f"--time-scale {scale}, {drives} idle drive(s): rate {median_min([g[0] for g in got])} "
          f"(x{scale}: {median_min([g[0] / scale for g in got])}); CPU {median_min([100 * g[1] for g in got])} % of a core, "
          f"{median_min([100 * g[1] / drives for g in got])} % per drive")
PY
