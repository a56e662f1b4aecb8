#!/usr/bin/env python3
"""Load: a sequence prints N numbered lines through kestrin-cli; every line reaches standard output,
once and in order, and the program's resident memory stays flat (within 5 %) from a tenth of the
lines to nine tenths of them.

usage: print_lines_test.py KESTRIN_CLI N
"""
import subprocess
import sys
import tempfile
from pathlib import Path

CLI, N = sys.argv[1], int(sys.argv[2])
SEQUENCE = f"""start;
long i;
i = 0;
loop (i < {N});
print("line ", i);
i = i + 1;
endloop;
end;
"""


def resident_kib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    sys.exit("no VmRSS")


def main():
    with tempfile.TemporaryDirectory() as work:
        seq = Path(work) / "lines.seq"
        seq.write_text(SEQUENCE)
        (Path(work) / "bin").mkdir()
        cli = subprocess.Popen([CLI, "run", "--program-folder", str(Path(work) / "bin"), str(seq)],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=work)
        out = cli.stdout
        if out.readline() != "ファイル読込みOK.\n".encode():
            sys.exit("no load line")
        samples = {}
        for i in range(N):
            line = out.readline()
            if line != b"line %d\n" % i:
                sys.exit(f"line {i}: {line!r}")
            if i in (N // 10, N * 9 // 10):
                samples[i] = resident_kib(cli.pid)
        rest = out.read()
        status = cli.wait()
        if rest != b"Text End\n" or status != 0:
            sys.exit(f"after the lines: {rest[:200]!r}, exit {status}")
    before, after = samples[N // 10], samples[N * 9 // 10]
    print(f"{N} lines, each once and in order; resident {before} KiB -> {after} KiB")
    if after > before * 1.05:
        sys.exit("resident memory grew more than 5 %")


main()
