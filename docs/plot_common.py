"""What the plotting scripts of docs/ share."""
import math


def broken_at_wraps(f, p):
    """The phase with a gap where it wraps between -180 and 180, so no line crosses the plot."""
    fs, ps = [f[0]], [p[0]]
    for k in range(1, len(f)):
        if abs(p[k] - p[k - 1]) > 180:
            fs.append(math.sqrt(f[k] * f[k - 1]))
            ps.append(float("nan"))
        fs.append(f[k])
        ps.append(p[k])
    return fs, ps
