"""Characteristic files (gain or phase) as the end-to-end scripts read them."""


def characteristic(path):
    """The (frequency, value) pairs of a characteristic file; header lines skipped."""
    rows = []
    for line in path.read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        f, v = line.split("\t")
        rows.append((float(f), float(v)))
    return rows
