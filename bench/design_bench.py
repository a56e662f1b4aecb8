#!/usr/bin/python3
"""The NumPy peer of design_bench: "show characteristics" on 1000 grid points with eight filter
stages, vectorised over the grid, with the same synthetic plant, stages and precision rules
(float32 coefficients and arrays). Prints the median time per show and the same checksum.

usage: design_bench.py [repeats]
"""
import math
import sys
import time

import numpy as np

POINTS = 1000
T = np.float32(0.001)
TWO_PI_OMEGA = np.float32(6.283184)
TWO_PI_RESPONSE = 6.283185308
DEG = 57.29577950560105
TWO_PI_DELAY = 6.283184051513672
DEG_DELAY = 57.29579096338472


def workload():
    f = 10.0 ** (np.arange(POINTS) * math.log10(900.0) / (POINTS - 1))
    gain = (30.0 - 40.0 * np.log10(f)).astype(np.float32)
    phase = (-90.0 - 80.0 * f / (f + 40.0)).astype(np.float32)
    stages = [("notch" if k % 2 == 0 else "lpf", 60.0 + 55.0 * k, 0.05 + 0.01 * k, 0.5) for k in range(8)]
    return f.astype(np.float32), gain, phase, stages


def discretise(num, den, w):
    t = float(T)
    p = float(w) / ((2.0 / t) * math.tan(float(np.float32(w * T)) * 0.5))
    d2 = float(np.float32(den[2] * t * t))
    a0 = (2 * den[1] * t + 4 * den[0] * p) * p + d2
    a0f = float(np.float32(a0))
    n2 = float(np.float32(num[2] * t * t))
    a = [a0 / a0f, (2 * d2 - 8 * den[0] * p * p) / a0f, (4 * den[0] * p * p - 2 * den[1] * p * t + d2) / a0f]
    b = [((2 * num[1] * t + 4 * num[0] * p) * p + n2) / a0f, (2 * n2 - 8 * num[0] * p * p) / a0f,
         (4 * num[0] * p * p - 2 * num[1] * p * t + n2) / a0f]
    return np.float32(b).astype(float), np.float32(a).astype(float)


def stage_ba(kind, wn, zn1, zn2):
    w = np.float32(wn * float(TWO_PI_OMEGA))
    w2 = float(np.float32(w * w))
    if kind == "notch":
        return discretise([1.0, 2 * zn1 * float(w), w2], [1.0, 2 * zn2 * float(w), w2], w)
    return discretise([0.0, 0.0, w2], [1.0, 2 * zn1 * float(w), w2], w)


def response(b, a, c1, s1, c2, s2):
    dr = a[0] * c2 + a[1] * c1 + a[2]
    di = a[0] * s2 + a[1] * s1
    nr = b[0] * c2 + b[1] * c1 + b[2]
    ni = b[0] * s2 + b[1] * s1
    dd = dr * dr + di * di
    hr = (nr * dr + ni * di) / dd
    hi = (ni * dr - nr * di) / dd
    return ((20.0 * np.log10(np.sqrt(hr * hr + hi * hi))).astype(np.float32),
            (np.arctan2(hi, hr) * DEG).astype(np.float32))


def fold(x):
    return np.where(x < -180.0, x + 360.0, np.where(x > 180.0, x - 360.0, x))


def fold_predicted(x):
    return np.where(x < -180.0, x + 360.0, np.where(x >= 180.0, x - 360.0, x))


def delay_phase(f, tau):
    theta = f.astype(float) * TWO_PI_DELAY * tau
    return np.arctan2(-np.sin(theta), np.cos(theta)) * DEG_DELAY


def show(f, plant_gain, plant_phase, stages, p=2.0, i=0.1, d=32.0, dly_pid=0.00022, dly_iir=0.000105):
    theta = f.astype(float) * TWO_PI_RESPONSE * float(T)
    c1, s1, c2, s2 = np.cos(theta), np.sin(theta), np.cos(2 * theta), np.sin(2 * theta)
    total_gain = np.zeros(len(f), dtype=np.float32)
    total_phase = np.zeros(len(f), dtype=np.float32)
    for s in stages:
        g, ph = response(*stage_ba(*s), c1, s1, c2, s2)
        total_gain += g
        total_phase = fold(total_phase + ph).astype(np.float32)
    pid_b = np.float32([p + i + d, -(2 * d + p), d]).astype(float)
    pid_gain, pid_phase = response(pid_b, [1.0, -1.0, 0.0], c1, s1, c2, s2)
    pid_delayed = fold(pid_phase + delay_phase(f, dly_pid)).astype(np.float32)
    filter_delayed = fold(delay_phase(f, dly_iir) + total_phase).astype(np.float32)
    predicted_gain = plant_gain + pid_gain + total_gain
    predicted_phase = fold_predicted(plant_phase + pid_delayed + filter_delayed).astype(np.float32)
    zero = np.zeros(len(f), dtype=np.float32)
    gains = [predicted_gain, total_gain, pid_gain, zero, plant_gain, zero, plant_gain]
    phases = [predicted_phase, filter_delayed, pid_delayed, pid_phase, plant_phase, total_phase, plant_phase]
    fx = f.astype(float)
    gain_chart = np.empty((len(f), 14))
    phase_chart = np.empty((len(f), 14))
    for k in range(7):
        gain_chart[:, 2 * k], gain_chart[:, 2 * k + 1] = fx, gains[k]
        phase_chart[:, 2 * k], phase_chart[:, 2 * k + 1] = fx, phases[k]
    return gain_chart, phase_chart


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    f, gain, phase, stages = workload()
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        gain_chart, phase_chart = show(f, gain, phase, stages)
        times.append(time.perf_counter() - start)
    checksum = float(np.sum(gain_chart[:, 1]) + np.sum(phase_chart[:, 1]))
    print(f"show_us {sorted(times)[len(times) // 2] * 1e6:.1f}\nchecksum {checksum:.6f}")


if __name__ == "__main__":
    main()
