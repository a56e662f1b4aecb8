#!/usr/bin/env python3
"""Load: a sequence prints N numbered lines through kestrin-cli; every line reaches standard output,
once and in order, and the program's memory stays flat. The reader first reads nothing until the
program stands still (every thread asleep: the pipe and the message channel's bounded queue are
full, the interpreter waits). While the display thread writes one batch the interpreter fills the
queue again, so the program holds at most twice what it held standing still, however many lines
it prints: the peak resident memory at nine tenths of the lines stays below that.

usage: print_lines_test.py KESTRIN_CLI N
"""
import subprocess
import sys
import tempfile
import time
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


def memory_kib(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    sys.exit(f"no {field}")


def asleep(pid):
    states = [Path(task, "stat").read_text().rsplit(")", 1)[1].split()[0]
              for task in Path(f"/proc/{pid}/task").iterdir()]
    return all(state == "S" for state in states)


def wait_until_still(pid):
    """The resident memory once every thread sleeps twice in a row with the same memory."""
    last = None
    for _ in range(1200):
        time.sleep(0.05)
        now = memory_kib(pid) if asleep(pid) else None
        if now is not None and now == last:
            return now
        last = now
    sys.exit("the program never stood still with its output unread")


def main():
    with tempfile.TemporaryDirectory() as work:
        seq = Path(work) / "lines.seq"
        seq.write_text(SEQUENCE)
        (Path(work) / "bin").mkdir()
        cli = subprocess.Popen([CLI, "run", "--program-folder", str(Path(work) / "bin"), str(seq)],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=work)
        out = cli.stdout
        still = wait_until_still(cli.pid)
        if out.readline() != "ファイル読込みOK.\n".encode():
            sys.exit("no load line")
        peak = None
        for i in range(N):
            line = out.readline()
            if line != b"line %d\n" % i:
                sys.exit(f"line {i}: {line!r}")
            if i == N * 9 // 10:
                peak = memory_kib(cli.pid, "VmHWM")
        rest = out.read()
        status = cli.wait()
        if rest != b"Text End\n" or status != 0:
            sys.exit(f"after the lines: {rest[:200]!r}, exit {status}")
    print(f"{N} lines, each once and in order; resident memory {still} KiB standing still with the "
          f"output unread, peak {peak} KiB by line {N * 9 // 10}")
    if peak > 2 * still:
        sys.exit("the peak resident memory passed twice the memory standing still")


main()
