#!/usr/bin/env python3
"""kestrin-cli on standard error: the files a run writes, a sweep's progress, a wrong device ID, a
load error's file and 1-based line, a missing SUBFILE's path; standard output keeps the pane's lines.
Then kestrin-cli design: design_apply.seq beside iir.txt, and the measured margins with only the
open-loop files present.

usage: stderr_test.py KESTRIN_CLI EXAMPLES
"""
import subprocess
import sys
import tempfile
from pathlib import Path

CLI, EXAMPLES = sys.argv[1], Path(sys.argv[2])
SIM = ["--simulate", "id=1,set=QVE,noise=0,friction=0", "--time-scale", "50"]


def run(args, program):
    return subprocess.run([CLI, *args[:1], "--program-folder", str(program), *args[1:]], capture_output=True,
                          text=True, timeout=100)


def expect(condition, what, r):
    if not condition:
        sys.exit(f"FAIL: {what}\nstdout:\n{r.stdout}\nstderr:\n{r.stderr}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "program"
        program.mkdir()
        graph = (Path(tmp) / "graph").resolve()

        seq = program / "sweep.seq"
        seq.write_text("CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 20, 400, 3, 2000, 1, 0);\n"
                       "r = trace_position(7, 1000, 10);\nend;\n")
        r = run(["run", *SIM, str(seq)], program)
        expect(r.returncode == 5, "the run ends; the trace on a drive nobody has counts as a failed measurement", r)
        for name in ("open_gain.txt", "open_phase.txt", "open_quality.txt", "open_timing.txt"):
            expect(f"kestrin-cli: wrote {graph / name}\n" in r.stderr, f"{name} is named", r)
        for k in (1, 2, 3):
            expect(f"sweep {k} of 3: " in r.stderr, f"progress line {k} of 3", r)
        expect("no drive with ID 7 is listed" in r.stderr, "the wrong device ID is named", r)
        expect("kestrin-cli" not in r.stdout and "sweep 1 of 3" not in r.stdout, "standard output unchanged", r)

        # The semicolon is missing on the file's line 4 (after a comment line and a blank line).
        bad = program / "bad.seq"
        bad.write_text("// a comment line\n\nstart;\nint r\nend;\n")
        r = run(["run", str(bad)], program)
        expect(r.returncode == 1, "a load error exits 1", r)
        expect(f"{bad}:4: [Err:4300]" in r.stderr, "the load error names the file and line 4", r)

        sub = program / "sub.seq"
        sub.write_text('start;\nend;\nSUBFILE "nothere.seq";\n')
        r = run(["run", str(sub)], program)
        expect(r.returncode == 1, "a missing SUBFILE exits 1", r)
        expect(f"{sub}:3: [Err:4002]" in r.stderr and f"no file {program / 'nothere.seq'}" in r.stderr,
               "the missing SUBFILE is named with the path looked for", r)

        # Only the open loop measured: design refuses the prediction but prints its margins.
        r = run(["design", "--param", str(EXAMPLES / "param_notch.txt")], program)
        expect(r.returncode == 1 and "no measured plant" in r.stderr, "design without a plant exits 1", r)
        expect(f"Measured open loop {graph / 'open_gain.txt'}, 3 points:" in r.stdout,
               "the measured open loop's margins are printed", r)

        seq.write_text("CMDQVE;\nstart;\nint r;\nr = trace_openloop(1, 20, 400, 3, 2000, 1, 1);\nend;\n")
        r = run(["run", *SIM, str(seq)], program)
        r = run(["design", "--param", str(EXAMPLES / "param_notch.txt"), "--id", "3", "--set", "QVD"], program)
        expect(r.returncode == 0, "design with a plant exits 0", r)
        apply = (graph / "design_apply.seq").read_text()
        expect("Written by kestrin-cli design." in apply and "CMDQVD;" in apply, "design_apply.seq for QVD", r)
        expect("350" in apply, "the notch's 350 Hz is loaded", r)
        r = run(["design", "--param", str(EXAMPLES / "param_notch.txt"), "--set", "SNB"], program)
        expect(r.returncode == 2, "a command set without the gain table is refused", r)
    print("ok")


if __name__ == "__main__":
    main()
