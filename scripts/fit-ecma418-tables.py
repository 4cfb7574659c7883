#!/usr/bin/python3
"""Fits the ECMA-418 meter weighting's biquad tables for the eight standard rates.

The weighting is the ear's outer- and middle-ear transmission: a cascade of 22
sections per rate. At 48 kHz the two low-frequency sections and the top section
are fixed; at the other rates the two low-frequency sections are the same
filters mapped by the matched z-transform and the top slot is a low-pass. The
remaining 19 slots are peaking sections (b1 = a1), fitted by least squares to
a smooth curve through the reference magnitudes below.

Deterministic for one numpy/scipy on one kind of processor, but not across
processors: numpy picks its exp, log, sin and cos loops by the processor's
vector extensions, and their last bits differ between the AVX-512 loops and
the others. The least-squares fit amplifies a last bit into another optimum
(159 of the 176 rows change), so the committed tables are reproduced only with
Debian bookworm's python3-numpy 1.24.2 and python3-scipy 1.10.1 (reference
BLAS/LAPACK) on a processor with AVX512F and AVX512_SKX. ATLAS or OpenBLAS in
place of the reference BLAS/LAPACK (Debian's alternatives switch them under
numpy and scipy) moves the fit as well. Elsewhere the script stops with exit
status 77 before fitting, naming what differs, unless --any-cpu is given.

usage: /usr/bin/python3 scripts/fit-ecma418-tables.py [--any-cpu] [output.cpp]
"""

import os
import re
import sys

import numpy as np
from numpy.core._multiarray_umath import __cpu_features__
from scipy import interpolate, optimize

RATES = [22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000]
NUM_SECTIONS = 22
NUM_PEAKS = 19

# Fixed 48 kHz sections {b0, b1, b2, a1, a2}.
LOW_SECTIONS_48K = [
    [0.996366276808, -1.98923900321, 0.992875399537, -1.98922767216, 0.989253007395],
    [0.991501146884, -1.97614795079, 0.984652437765, -1.97614795079, 0.976153584649],
]
TOP_SECTION_48K = [0.391138249552, 0.484412016276, 0.172318464808, -0.089821811198, 0.137690541835]

# Reference magnitude of the cascade at 48 kHz (Hz, dB).
REFERENCE = [
    (20, -24.2), (31.5, -20.3), (63, -14.6), (125, -9.6), (250, -5.7), (500, -1.3),
    (1000, 0.1), (2000, 1.4), (3150, 5.3), (4000, 6.5), (5000, 3.8), (6300, -3.1),
    (8000, -8.9), (10000, -10.0), (12500, -10.4), (16000, -15.0), (20000, -22.9),
]

ref_f = np.array([p[0] for p in REFERENCE], dtype=float)
ref_db = np.array([p[1] for p in REFERENCE], dtype=float)
curve = interpolate.CubicSpline(np.log10(ref_f), ref_db)


def target_db(f):
    """The smooth reference curve; above 20 kHz it keeps falling at 12 dB per octave."""
    f = np.asarray(f, dtype=float)
    t = curve(np.log10(np.clip(f, ref_f[0], ref_f[-1])))
    above = f > ref_f[-1]
    t[above] = ref_db[-1] - 12.0 * np.log2(f[above] / ref_f[-1])
    return t


def section_db(s, f, fs):
    z = np.exp(-2j * np.pi * np.asarray(f, dtype=float) / fs)
    return 20.0 * np.log10(np.abs(s[0] + s[1] * z + s[2] * z * z) / np.abs(1.0 + s[3] * z + s[4] * z * z))


def cascade_db(sections, f, fs):
    return sum(section_db(s, f, fs) for s in sections)


def peaking(fc, gain_db, q, fs):
    a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * np.pi * fc / fs
    alpha = np.sin(w) / (2.0 * q)
    a0 = 1.0 + alpha / a
    return [(1.0 + alpha * a) / a0, -2.0 * np.cos(w) / a0, (1.0 - alpha * a) / a0,
            -2.0 * np.cos(w) / a0, (1.0 - alpha / a) / a0]


def lowpass(fc, q, fs):
    w = 2.0 * np.pi * fc / fs
    alpha = np.sin(w) / (2.0 * q)
    c = np.cos(w)
    a0 = 1.0 + alpha
    return [(1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0]


def matched(s, fs_from, fs_to):
    """Moves a section's poles and zeros to another rate through s = fs ln z, keeping its gain at Nyquist."""
    def move(roots):
        return np.exp(np.log(roots.astype(complex)) * fs_from / fs_to)

    b = np.real(np.poly(move(np.roots(s[:3]))))
    a = np.real(np.poly(move(np.roots([1.0] + list(s[3:])))))
    moved = [b[0], b[1], b[2], a[1], a[2]]
    gain = 10.0 ** ((section_db(s, [fs_from / 2], fs_from)[0] - section_db(moved, [fs_to / 2], fs_to)[0]) / 20.0)
    return [b[0] * gain, b[1] * gain, b[2] * gain, a[1], a[2]]


def fit_rate(fs):
    low = LOW_SECTIONS_48K if fs == 48000 else [matched(s, 48000, fs) for s in LOW_SECTIONS_48K]
    top = min(20000.0, 0.47 * fs)
    f = np.concatenate([np.geomspace(20.0, top, 400),
                        np.geomspace(top, 0.49 * fs, 40)[1:],
                        np.geomspace(8.0, 20.0, 20)[:-1]])
    weight = np.where((f >= 20.0) & (f <= top), 1.0, 0.1)
    # The reference points themselves count more than the curve between them.
    points = ref_f[ref_f <= top]
    f = np.concatenate([f, points])
    weight = np.concatenate([weight, np.full(len(points), 5.0)])
    t = target_db(f)
    # Below 20 Hz the fixed high-pass sections shape the fall; the others stay flat there.
    below = f < 20.0
    t[below] = target_db([20.0])[0] - cascade_db(low, [20.0], fs)[0] + cascade_db(low, f[below], fs)

    n = NUM_PEAKS
    fc0 = np.geomspace(25.0, min(18000.0, 0.4 * fs), n)
    x0 = np.concatenate([np.log(fc0), np.zeros(n), np.zeros(n)])
    lo = np.concatenate([np.full(n, np.log(10.0)), np.full(n, -24.0), np.full(n, np.log(0.3))])
    hi = np.concatenate([np.full(n, np.log(min(0.45 * fs, 24000.0))), np.full(n, 24.0), np.full(n, np.log(5.0))])

    if fs != 48000:
        x0 = np.concatenate([x0, [np.log(min(0.4 * fs, 20000.0)), np.log(0.7)]])
        lo = np.concatenate([lo, [np.log(8000.0), np.log(0.3)]])
        hi = np.concatenate([hi, [np.log(0.49 * fs), np.log(2.0)]])

    def peaks(x):
        return sorted(((np.exp(x[i]), x[n + i], np.exp(x[2 * n + i])) for i in range(n)), key=lambda p: p[0])

    def sections(x):
        top_section = TOP_SECTION_48K if fs == 48000 else lowpass(np.exp(x[3 * n]), np.exp(x[3 * n + 1]), fs)
        return list(low) + [peaking(fc, g, q, fs) for fc, g, q in peaks(x)] + [top_section]

    def residual(x):
        return weight * (cascade_db(sections(x), f, fs) - t)

    result = optimize.least_squares(residual, x0, bounds=(lo, hi), method="trf", x_scale="jac",
                                    max_nfev=4000, xtol=1e-12, ftol=1e-12)
    return sections(result.x)


def check(tables):
    ref = tables[48000]
    for fs in RATES:
        s = tables[fs]
        assert len(s) == NUM_SECTIONS
        radius = max(max(abs(np.roots([1.0, sec[3], sec[4]]))) for sec in s)
        assert radius < 1.0, (fs, radius)
        f = np.geomspace(20.0, min(16000.0, 0.45 * fs), 500)
        deviation = np.max(np.abs(cascade_db(s, f, fs) - cascade_db(ref, f, 48000)))
        points = ref_f < 0.47 * fs
        at_points = np.max(np.abs(cascade_db(s, ref_f[points], fs) - ref_db[points]))
        print("%6d Hz: largest pole radius %.6f, off the 48 kHz table by %.3f dB, off the reference by %.3f dB"
              % (fs, radius, deviation, at_points), file=sys.stderr)


def write_source(path, tables):
    lines = [
        "// Generated by scripts/fit-ecma418-tables.py; do not edit.",
        "",
        '#include "zyv_loudness/measurement/r128/LoudnessEcma418Tables.h"',
        "",
        "const double loudnessEcma418Sections[8][loudnessEcma418NumSections][5] = {",
    ]
    for fs in RATES:
        lines.append("    { // %d Hz" % fs)
        for s in tables[fs]:
            lines.append("        { " + ", ".join(repr(float(v)) for v in s) + " },")
        lines.append("    },")
    lines.append("};")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


# What reproduced the committed tables (see the module text above).
NEEDS_VERSIONS = ("1.24.2", "1.10.1")
NEEDS_CPU_FEATURES = ("AVX512F", "AVX512_SKX")
CANNOT_REPRODUCE = 77
# The reference (netlib) BLAS and LAPACK as Debian installs them behind its alternatives.
REFERENCE_LINEAR_ALGEBRA = re.compile(r"/(blas/libblas|lapack/liblapack)\.so\.3(\.[0-9.]+)?$")
LINEAR_ALGEBRA_NAME = re.compile(r"blas|lapack|atlas|mkl|blis|accelerate", re.IGNORECASE)


def loaded_linear_algebra():
    """The BLAS and LAPACK libraries that numpy and scipy run on here, as resolved paths or names."""
    import scipy.linalg  # noqa: F401 (loads LAPACK, as the fit does)

    found = set()
    # What this process has mapped: the libraries the alternatives resolve to, or a wheel's own copy.
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split()
                if len(fields) >= 6 and fields[5].startswith("/"):
                    path = os.path.realpath(fields[5])
                    name = os.path.basename(path)
                    # Python's own extension modules (numpy's lapack_lite, scipy's wrappers) are not the library.
                    if LINEAR_ALGEBRA_NAME.search(name) and ".cpython-" not in name:
                        found.add(path)
    except OSError:
        pass
    try:
        from threadpoolctl import threadpool_info
        for info in threadpool_info():
            if info.get("user_api") == "blas":
                found.add(os.path.realpath(info.get("filepath") or info.get("internal_api", "unknown BLAS")))
    except ImportError:
        pass
    if not found:
        # No map to read: what numpy was built against and what the alternatives name now.
        for key in ("blas_opt_info", "lapack_opt_info"):
            for lib in np.__config__.get_info(key).get("libraries", []):
                if lib not in ("blas", "lapack"):
                    found.add(lib)
        for lib in ("libblas.so.3", "liblapack.so.3"):
            path = os.path.join("/usr/lib/x86_64-linux-gnu", lib)
            if os.path.exists(path):
                found.add(os.path.realpath(path))
    return sorted(found)


def foreign_linear_algebra(paths):
    """Those of the libraries that are not the reference BLAS/LAPACK, each named by its kind and path."""
    kinds = (("openblas", "OpenBLAS"), ("atlas", "ATLAS"), ("mkl", "MKL"), ("blis", "BLIS"), ("flexiblas", "FlexiBLAS"))
    named = []
    for p in paths:
        if not REFERENCE_LINEAR_ALGEBRA.search(p):
            kind = next((label for key, label in kinds if key in p.lower()), "another BLAS/LAPACK")
            named.append("%s (%s)" % (kind, p))
    return named


def can_reproduce():
    """Why this interpreter cannot reproduce the committed tables, or None."""
    import scipy

    if (np.__version__, scipy.__version__) != NEEDS_VERSIONS:
        return "numpy %s / scipy %s, the tables need %s / %s" % (np.__version__, scipy.__version__, *NEEDS_VERSIONS)
    missing = [f for f in NEEDS_CPU_FEATURES if not __cpu_features__.get(f, False)]
    if missing:
        return "numpy does not use %s here (processor or NPY_DISABLE_CPU_FEATURES)" % ", ".join(missing)
    foreign = foreign_linear_algebra(loaded_linear_algebra())
    if foreign:
        return "numpy and scipy run on %s, the tables need the reference BLAS/LAPACK" % ", ".join(foreign)
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "modules", "zyv_loudness", "measurement", "r128", "LoudnessEcma418Tables.cpp")
    args = sys.argv[1:]
    any_cpu = "--any-cpu" in args
    args = [a for a in args if a != "--any-cpu"]
    path = args[0] if args else default
    reason = can_reproduce()
    if reason is not None and not any_cpu:
        print("fit-ecma418-tables: cannot reproduce the committed tables: " + reason, file=sys.stderr)
        sys.exit(CANNOT_REPRODUCE)
    tables = {fs: fit_rate(fs) for fs in RATES}
    check(tables)
    write_source(path, tables)


if __name__ == "__main__":
    main()
