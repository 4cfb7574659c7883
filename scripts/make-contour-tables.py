#!/usr/bin/python3
"""Writes the contour gain tables (modules/zyv_loudness/filters/LoudnessContourTables.cpp).

Every curve is a gain in dB relative to 1 kHz, sampled at 512 log-spaced frequencies from
20 Hz to 20 kHz; the equal-loudness contours hold one curve per level, 20 to 120 phon.

- ISO 226:2003 and ISO 226:2023: the standards' formulas over their 29 frequencies, joined by
  monotone cubic interpolation over log frequency, continued above 12.5 kHz by a falling
  extension, normalised at the first table frequency at or above 1 kHz.
- K-weighting: the meter's fourth-order design at 48 kHz, normalised the same way.
- A- and C-weighting: the IEC 61672 formulas, eased above 16 kHz to a gentler top end.
- ITU-R 468: the recommendation's table, linear over log frequency, held outside 31.5 Hz..16 kHz.
- ECMA-418 and Fletcher-Munson: smooth curves through fixed anchor values.

Pure Python, no dependencies: run it with python3 and commit the result.
"""

import bisect
import cmath
import math
import os
import sys

NUM_FREQUENCIES = 512
LEVELS = [20.0 + 10.0 * i for i in range(11)]
GRID = [20.0 * 1000.0 ** (i / 511.0) for i in range(NUM_FREQUENCIES)]
NORM_INDEX = bisect.bisect_left(GRID, 1000.0)  # first table frequency at or above 1 kHz

# ---------------------------------------------------------------------------------------------
# Interpolation helpers


def pchip(xs, ys):
    """Monotone piecewise cubic Hermite interpolant (Fritsch-Carlson slopes)."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    for i in range(1, n - 1):
        if d[i - 1] * d[i] > 0.0:
            w1 = 2.0 * h[i] + h[i - 1]
            w2 = h[i] + 2.0 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def end_slope(h0, h1, d0, d1):
        s = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if s * d0 <= 0.0:
            return 0.0
        if d0 * d1 <= 0.0 and abs(s) > abs(3.0 * d0):
            return 3.0 * d0
        return s

    m[0] = end_slope(h[0], h[1], d[0], d[1])
    m[-1] = end_slope(h[-1], h[-2], d[-1], d[-2])

    def evaluate(x):
        i = min(max(bisect.bisect_right(xs, x) - 1, 0), n - 2)
        t = (x - xs[i]) / h[i]
        return ((2 * t ** 3 - 3 * t ** 2 + 1) * ys[i] + (t ** 3 - 2 * t ** 2 + t) * h[i] * m[i]
                + (-2 * t ** 3 + 3 * t ** 2) * ys[i + 1] + (t ** 3 - t ** 2) * h[i] * m[i + 1])

    return evaluate


def curve_through(freqs, gains):
    """Samples a monotone cubic through (frequency, gain) anchors on the table grid."""
    s = pchip([math.log(f) for f in freqs], gains)
    return [s(math.log(min(max(f, freqs[0]), freqs[-1]))) for f in GRID]


def quadratic_in_level(values, level):
    """Lagrange quadratic through values given at 20, 60 and 120 phon."""
    l0, l1, l2 = 20.0, 60.0, 120.0
    v0, v1, v2 = values
    return (v0 * (level - l1) * (level - l2) / ((l0 - l1) * (l0 - l2))
            + v1 * (level - l0) * (level - l2) / ((l1 - l0) * (l1 - l2))
            + v2 * (level - l0) * (level - l1) / ((l2 - l0) * (l2 - l1)))


def read_table(table, f):
    """The lookup the product performs: lower bound, then linear over log frequency."""
    f = min(max(f, 20.0), 20000.0)
    i = bisect.bisect_left(GRID, f)
    if i == 0:
        return table[0]
    w = (math.log(f) - math.log(GRID[i - 1])) / (math.log(GRID[i]) - math.log(GRID[i - 1]))
    w = min(max(w, 0.0), 1.0)
    return table[i - 1] + (table[i] - table[i - 1]) * w


# ---------------------------------------------------------------------------------------------
# ISO 226 equal-loudness contours

ISO_FREQUENCIES = [20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630, 800,
                   1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500]

ISO2003_AF = [0.532, 0.506, 0.480, 0.455, 0.432, 0.409, 0.387, 0.367, 0.349, 0.330, 0.315, 0.301,
              0.288, 0.276, 0.267, 0.259, 0.253, 0.250, 0.246, 0.244, 0.243, 0.243, 0.243, 0.242,
              0.242, 0.245, 0.254, 0.271, 0.301]
ISO2003_LU = [-31.6, -27.2, -23.0, -19.1, -15.9, -13.0, -10.3, -8.1, -6.2, -4.5, -3.1, -2.0, -1.1,
              -0.4, 0.0, 0.3, 0.5, 0.0, -2.7, -4.1, -1.0, 1.7, 2.5, 1.2, -2.1, -7.1, -11.2, -10.7,
              -3.1]
ISO2003_TF = [78.5, 68.7, 59.5, 51.1, 44.0, 37.5, 31.5, 26.5, 22.1, 17.9, 14.4, 11.4, 8.6, 6.2,
              4.4, 3.0, 2.2, 2.4, 3.5, 1.7, -1.3, -4.2, -6.0, -5.4, -1.5, 6.0, 12.6, 13.9, 12.3]

ISO2023_AF = [0.635, 0.602, 0.569, 0.537, 0.509, 0.482, 0.456, 0.433, 0.412, 0.391, 0.373, 0.357,
              0.343, 0.330, 0.320, 0.311, 0.303, 0.300, 0.295, 0.292, 0.290, 0.290, 0.289, 0.289,
              0.289, 0.293, 0.303, 0.323, 0.354]
ISO2023_LU = [-31.5, -27.2, -23.1, -19.3, -16.1, -13.1, -10.4, -8.2, -6.3, -4.6, -3.2, -2.1, -1.2,
              -0.5, 0.0, 0.4, 0.5, 0.0, -2.7, -4.2, -1.2, 1.4, 2.3, 1.0, -2.3, -7.2, -11.2, -10.9,
              -3.5]
ISO2023_TF = [78.1] + ISO2003_TF[1:]


def iso2003_spl(i, phon):
    af, lu, tf = ISO2003_AF[i], ISO2003_LU[i], ISO2003_TF[i]
    a = 4.47e-3 * (10.0 ** (0.025 * phon) - 1.15) + (0.4 * 10.0 ** ((tf + lu) / 10.0 - 9.0)) ** af
    return 10.0 / af * math.log10(a) - lu + 94.0


def iso2023_spl(i, phon):
    af, lu, tf = ISO2023_AF[i], ISO2023_LU[i], ISO2023_TF[i]
    a = ((4e-10) ** (0.3 - af) * (10.0 ** (0.03 * phon) - 10.0 ** 0.072)
         + 10.0 ** (af * (tf + lu) / 10.0))
    return 10.0 / af * math.log10(a) - lu


# The falling extension above 12.5 kHz: gains at 16 and 20 kHz for 20, 60 and 120 phon; the
# other levels take the steps 12.5 -> 16 -> 20 kHz from a quadratic over the level.
ISO2003_EXTENSION = {16000: (-30.34, -19.59, 0.86), 20000: (-47.04, -31.14, -3.69)}
ISO2023_EXTENSION = {16000: (-29.51, -17.96, -0.64), 20000: (-44.89, -28.85, -5.70)}


def iso_curves(spl, extension):
    xs = [math.log(f) for f in ISO_FREQUENCIES]

    def standard_part(phon):
        gains = [phon - spl(i, phon) for i in range(len(ISO_FREQUENCIES))]
        s = pchip(xs, gains)
        return gains, s(math.log(GRID[NORM_INDEX]))

    # Steps of the extension at the three anchor levels, from the normalised 12.5 kHz gain.
    step16, step20 = [], []
    for k, phon in enumerate((20.0, 60.0, 120.0)):
        gains, offset = standard_part(phon)
        g125 = gains[-1] - offset
        step16.append(extension[16000][k] - g125)
        step20.append(extension[20000][k] - extension[16000][k])

    curves = []
    for phon in LEVELS:
        gains, offset = standard_part(phon)
        g16 = gains[-1] + quadratic_in_level(step16, phon)
        g20 = g16 + quadratic_in_level(step20, phon)
        curve = curve_through(ISO_FREQUENCIES + [16000, 20000], gains + [g16, g20])
        curves.append([g - offset for g in curve])
    return curves


# ---------------------------------------------------------------------------------------------
# Fixed weightings


def k_weighting_curve():
    fs = 48000.0
    f0, gain, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / fs)
    vh = 10.0 ** (gain / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    pb = [(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0]
    pa = [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0]
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / fs)
    d = 1.0 + k / q + k * k
    rb = [1.0, -2.0, 1.0]
    ra = [1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / q + k * k) / d]

    def response_db(f):
        z = cmath.exp(-2j * math.pi * f / fs)
        num = sum(c * z ** n for n, c in enumerate(pb)) * sum(c * z ** n for n, c in enumerate(rb))
        den = sum(c * z ** n for n, c in enumerate(pa)) * sum(c * z ** n for n, c in enumerate(ra))
        return 20.0 * math.log10(abs(num) / abs(den))

    ref = response_db(GRID[NORM_INDEX])
    return [response_db(f) - ref for f in GRID]


def eased_top(formula, value_at_20k):
    """The formula up to 16 kHz, then a quadratic ease (in log frequency) to a given 20 kHz value."""
    x16, x20 = math.log(16000.0), math.log(20000.0)
    delta = value_at_20k - formula(20000.0)
    out = []
    for f in GRID:
        g = formula(f)
        if f > 16000.0:
            g += delta * ((math.log(f) - x16) / (x20 - x16)) ** 2
        out.append(g)
    return out


def a_weighting_db(f):
    f2 = f * f
    r = (12194.0 ** 2 * f2 * f2) / ((f2 + 20.6 ** 2) * math.sqrt((f2 + 107.7 ** 2) * (f2 + 737.9 ** 2))
                                   * (f2 + 12194.0 ** 2))
    return 20.0 * math.log10(r) + 2.0


def c_weighting_db(f):
    f2 = f * f
    r = (12194.0 ** 2 * f2) / ((f2 + 20.6 ** 2) * (f2 + 12194.0 ** 2))
    return 20.0 * math.log10(r) + 0.06


ITU468_POINTS = [(31.5, -29.9), (63, -23.9), (100, -19.8), (200, -13.8), (400, -7.8), (800, -1.9),
                 (1000, 0.0), (2000, 5.6), (3150, 9.0), (4000, 10.5), (5000, 11.7), (6300, 12.2),
                 (7100, 12.0), (8000, 11.4), (9000, 10.1), (10000, 8.1), (12500, 0.0),
                 (14000, -5.3), (16000, -11.7)]


def itu468_curve():
    fs = [p[0] for p in ITU468_POINTS]
    gs = [p[1] for p in ITU468_POINTS]
    out = []
    for f in GRID:
        if f <= fs[0]:
            out.append(gs[0])
        elif f >= fs[-1]:
            out.append(gs[-1])
        else:
            i = bisect.bisect_right(fs, f) - 1
            w = (math.log(f) - math.log(fs[i])) / (math.log(fs[i + 1]) - math.log(fs[i]))
            out.append(gs[i] + (gs[i + 1] - gs[i]) * w)
    return out


# Outer- and middle-ear transmission of the ECMA-418 hearing model.
ECMA418_POINTS = [(20, -22.28), (31.5, -20.31), (63, -14.6), (100, -11.09), (125, -9.6),
                  (250, -5.7), (500, -1.3), (1000, 0.09), (2000, 1.4), (3150, 5.3), (4000, 6.49),
                  (5000, 3.8), (6300, -3.1), (8000, -8.9), (10000, -10.07), (12500, -10.33),
                  (16000, -15.02), (20000, -22.88)]

# The classic equal-loudness curves: gains at 20, 60 and 120 phon; levels between and beyond
# follow a quadratic over the level at each anchor frequency.
FLETCHER_MUNSON_FREQUENCIES = [20, 31.5, 100, 1000, 4000, 10000, 12500, 16000, 20000]
FLETCHER_MUNSON_GAINS = {
    20.0: [-56.37, -51.85, -31.37, -0.02, 5.53, -9.68, -10.80, -17.62, -26.05],
    60.0: [-37.01, -34.00, -20.37, -0.02, 7.04, -6.16, -7.15, -13.10, -19.87],
    120.0: [-7.96, -7.22, -3.88, -0.03, 9.31, -0.88, -1.68, -6.31, -10.60],
}


def fletcher_munson_curves():
    curves = []
    for phon in LEVELS:
        gains = [quadratic_in_level([FLETCHER_MUNSON_GAINS[l][k] for l in (20.0, 60.0, 120.0)], phon)
                 for k in range(len(FLETCHER_MUNSON_FREQUENCIES))]
        curves.append(curve_through(FLETCHER_MUNSON_FREQUENCIES, gains))
    return curves


# ---------------------------------------------------------------------------------------------
# Output


def build_curves():
    """All curves in type order: one per single-level type, eleven per equal-loudness type."""
    return [
        ("none", [[0.0] * NUM_FREQUENCIES]),
        ("k-weighting", [k_weighting_curve()]),
        ("ecma418", [curve_through([p[0] for p in ECMA418_POINTS], [p[1] for p in ECMA418_POINTS])]),
        ("iso226-2003", iso_curves(iso2003_spl, ISO2003_EXTENSION)),
        ("iso226-2023", iso_curves(iso2023_spl, ISO2023_EXTENSION)),
        ("fletcher-munson", fletcher_munson_curves()),
        ("itu468", [itu468_curve()]),
        ("a-weighting", [eased_top(a_weighting_db, -8.77)]),
        ("c-weighting", [eased_top(c_weighting_db, -10.70)]),
    ]


def float_literal(v, digits):
    text = ("%.9g" % v) if digits is None else ("%." + str(digits) + "f") % v
    if digits is None and "." not in text and "e" not in text:
        text += ".0"
    if text.startswith("-") and float(text) == 0.0:
        text = text[1:]
    return text + "f"


def format_rows(values, digits, per_line=8, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(float_literal(v, digits) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def render():
    out = []
    out.append("// Generated by scripts/make-contour-tables.py: edit the script, not this file.")
    out.append("")
    out.append('#include "zyv_loudness/filters/LoudnessContourTables.h"')
    out.append("")
    out.append("const float LoudnessContourTables::frequencies[LoudnessContourTables::numFrequencies] = {")
    out.append(format_rows(GRID, None, per_line=6))
    out.append("};")
    out.append("")
    out.append("const float LoudnessContourTables::levels[LoudnessContourTables::numLevels] = {")
    out.append(format_rows(LEVELS, 1, per_line=11))
    out.append("};")
    out.append("")
    out.append("const float LoudnessContourTables::curves[LoudnessContourTables::numCurves]"
               "[LoudnessContourTables::numFrequencies] = {")
    for name, curves in build_curves():
        for index, curve in enumerate(curves):
            label = name if len(curves) == 1 else "%s, %d phon" % (name, int(LEVELS[index]))
            out.append("    { // " + label)
            out.append(format_rows(curve, 4, indent="        "))
            out.append("    },")
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules", "zyv_loudness",
                           "filters", "LoudnessContourTables.cpp")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(render())


if __name__ == "__main__":
    main()
