#!/usr/bin/env python3
"""Holds a measured characteristic (gain and phase files of trace_openloop) against the simulated
drive's true response (veldrix-sim response). Prints a table; --check fails beyond the tolerances;
--svg writes a Bode plot of both."""
import argparse
import subprocess
import sys


def read_characteristic(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            freq, value = line.split("\t")
            rows.append((float(freq), float(value)))
    return rows


def truth(sim, drive, kind, freqs):
    out = subprocess.run([sim, "response", "--drive", drive, "--kind", kind] + [repr(f) for f in freqs],
                         check=True, capture_output=True, text=True).stdout
    return [tuple(float(v) for v in line.split("\t")) for line in out.splitlines() if line.strip()]


def wrap(deg):
    return (deg + 180.0) % 360.0 - 180.0


def svg(rows, title, path):
    import math
    w, h, pad = 640, 480, 50
    fmin, fmax = math.log10(rows[0][0]), math.log10(rows[-1][0])
    def x(f):
        return pad + (math.log10(f) - fmin) / (fmax - fmin) * (w - 2 * pad)
    def panel(top, height, values, lo, hi):
        return lambda v: top + (hi - v) / (hi - lo) * height
    gains = [r[1] for r in rows] + [r[3] for r in rows]
    g = panel(pad, 160, None, min(gains) - 3, max(gains) + 3)
    p = panel(pad + 200, 160, None, -180, 180)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" font-size="12">',
             f'<text x="{pad}" y="20">{title}: gain (dB, top) and phase (deg, bottom); line = truth, dots = measured</text>']
    for panel_y, lo, hi, col_t, col_m in ((g, min(gains) - 3, max(gains) + 3, 3, 1), (p, -180, 180, 4, 2)):
        top, bottom = panel_y(hi), panel_y(lo)
        parts.append(f'<rect x="{pad}" y="{top}" width="{w - 2 * pad}" height="{bottom - top}" fill="none" stroke="#888"/>')
        parts.append(f'<text x="5" y="{top + 10}">{hi:.0f}</text><text x="5" y="{bottom}">{lo:.0f}</text>')
        pts = " ".join(f"{x(r[0]):.1f},{panel_y(r[col_t]):.1f}" for r in rows)
        parts.append(f'<polyline points="{pts}" fill="none" stroke="#2060c0" stroke-width="1.5"/>')
        for r in rows:
            parts.append(f'<circle cx="{x(r[0]):.1f}" cy="{panel_y(r[col_m]):.1f}" r="3" fill="#c03020"/>')
    parts.append(f'<text x="{pad}" y="{h - 10}">{rows[0][0]:.0f} Hz to {rows[-1][0]:.0f} Hz, logarithmic</text></svg>')
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(parts) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--drive", required=True)
    ap.add_argument("--kind", choices=["plant", "open"], required=True)
    ap.add_argument("--graph", required=True, help="folder of the characteristic files")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--points", type=int, default=20, help="points --check expects")
    ap.add_argument("--svg")
    a = ap.parse_args()
    gain = read_characteristic(f"{a.graph}/{a.kind}_gain.txt")
    phase = read_characteristic(f"{a.graph}/{a.kind}_phase.txt")
    freqs = [f for f, _ in gain]
    true = truth(a.sim, a.drive, a.kind, freqs)
    rows, worst = [], (0.0, 0.0)
    print("| Hz | measured dB | true dB | measured deg | true deg |")
    print("|---:|---:|---:|---:|---:|")
    for (f, gm), (_, pm), (_, gt, pt) in zip(gain, phase, true):
        dp = abs(wrap(pm - pt))
        worst = (max(worst[0], abs(gm - gt)), max(worst[1], dp))
        rows.append((f, gm, wrap(pm), gt, wrap(pt)))
        print(f"| {f:.3f} | {gm:.2f} | {gt:.2f} | {wrap(pm):.1f} | {wrap(pt):.1f} |")
    print(f"worst: {worst[0]:.3f} dB, {worst[1]:.2f} deg over {len(rows)} points")
    if a.svg:
        svg(rows, a.kind, a.svg)
    if a.check and (len(rows) != a.points or worst[0] > 0.5 or worst[1] > 3.0):
        sys.exit(1)


main()
