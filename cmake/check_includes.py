"""Fails when a file includes a header of a folder its library does not link.

Usage: check_includes.py SOURCE_DIR MAP_FILE
MAP_FILE lines: "<folder> <library>: <folders it may include>" (written by cmake/layering.cmake). A
folder may be a subfolder of another (maintenance/ui); its files are checked against its own line only.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.MULTILINE)


def read_map(path):
    allowed = {}
    for line in pathlib.Path(path).read_text().splitlines():
        head, _, folders = line.partition(":")
        folder, library = head.split()
        allowed[folder] = (library, set(folders.split()))
    return allowed


def owner(source, root, allowed):
    """The deepest folder of the map that holds `source`."""
    parts = source.relative_to(root).parent.parts
    for depth in range(len(parts), 0, -1):
        folder = "/".join(parts[:depth])
        if folder in allowed:
            return folder
    return None


def violations(root, allowed):
    for folder, (library, may) in sorted(allowed.items()):
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".h", ".cpp") or owner(source, root, allowed) != folder:
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                if match.group(1) not in may:
                    line = text.count("\n", 0, match.start()) + 1
                    yield (f"{source.relative_to(root)}:{line}: includes {match.group(1)}/ but {library} "
                           f"links only {', '.join(sorted(may))}")


def main():
    root = pathlib.Path(sys.argv[1])
    found = list(violations(root, read_map(sys.argv[2])))
    for v in found:
        print(v, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
