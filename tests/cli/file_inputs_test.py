#!/usr/bin/env python3
"""kestrin-cli on files that are no sequence file and on text a drive sends: a FIFO and /dev/zero are
refused at once (neither blocks nor exhausts the memory), a file larger than the text store is
refused before it is read, a CP932 name opens, and `list` prints a drive's control characters as '?'.

usage: file_inputs_test.py KESTRIN_CLI
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

CLI = sys.argv[1]
STORE_BYTES = 64000 * 257  # the text store's bound (interpreter.h, cap::kFileBytes)


def run(args, program):
    # A bounded wait: a FIFO that blocked open() would end here as a failure, not as a hung test.
    return subprocess.run([CLI, *args[:1], "--program-folder", str(program), *args[1:]], capture_output=True,
                          timeout=60)


def expect(condition, what, r):
    if not condition:
        sys.exit(f"FAIL: {what}\nrc {r.returncode}\nstdout:\n{r.stdout!r}\nstderr:\n{r.stderr!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "program"
        program.mkdir()
        fifo = program / "pipe.seq"
        os.mkfifo(fifo)
        huge = program / "huge.seq"
        with open(huge, "wb") as f:
            f.truncate(STORE_BYTES + 1)
        refused = [(str(fifo), b"not a regular file"), ("/dev/zero", b"not a regular file"),
                   (str(program), b"not a regular file"), (str(huge), b"too large"),
                   (str(program / "missing.seq"), b"cannot be opened")]
        for path, why in refused:
            r = run(["run", path], program)
            expect(r.returncode == 1, f"{path} exits 1", r)
            expect(f"kestrin-cli: cannot open {path}: ".encode() + why in r.stderr, f"{path}: {why.decode()}", r)

        cp932 = os.fsencode(str(program)) + b"/\x83\x65\x83\x58\x83\x67.seq"  # テスト.seq in CP932
        with open(cp932, "wb") as f:
            f.write(b'start;\nprint("ok");\nend;\n')
        r = run(["run", os.fsdecode(cp932)], program)
        expect(r.returncode == 0 and "ファイル読込みOK.".encode() in r.stdout, "a CP932 name opens", r)

        r = run(["list", "--simulate", "id=6,type=QV\x1b[2J\x01E,ver=QVE Ver1.00"], program)
        expect(r.returncode == 0, "list exits 0", r)
        expect(b"  QV?[2J?E\n    QVE Ver1.00 , ID : 006\n" in r.stdout, "control characters print as '?'", r)
        expect(b"\x1b" not in r.stdout and b"\x01" not in r.stdout, "no control byte reaches the terminal", r)
    print("ok")


if __name__ == "__main__":
    main()
