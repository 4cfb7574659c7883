#!/usr/bin/env python3
# Checks ardour-roll-switch.py's analysis on takes made up from its own sources, whose runs are
# known: a processed stretch, one period of raw input at no delay, a silence, raw input late by two
# periods, a processed handover that skips those two periods, and a switch back that skips the
# rest. Exit 0 when every signal's take reads back as made.
import importlib.util
import os
import sys

import numpy as np

spec = importlib.util.spec_from_file_location(
    "roll", os.path.join(os.path.dirname(os.path.abspath(__file__)), "ardour-roll-switch.py"))
roll = importlib.util.module_from_spec(spec)
spec.loader.exec_module(roll)

PERIOD, T0, BACK = 1024, 100000, 250000
OLD, NEW = 0, 136800                 # steady lag, and the latency change Ardour does not make up for
RAW = -7248                          # the lag of the input at no delay, Ardour making up for 7,248
SILENCE, KEPT, LATE = 60000, 25344, 2 * PERIOD
QUIET = T0 + PERIOD                  # where the silence begins


def made_take(src):
    """(output, runs as made): kind, lag, start, end; a gain ramp on every 'g' stretch."""
    plan = [("g", OLD, 0, T0), ("d", RAW, T0, QUIET), ("z", None, QUIET, QUIET + SILENCE),
            ("d", NEW + LATE, QUIET + SILENCE, QUIET + SILENCE + KEPT),
            ("g", NEW, QUIET + SILENCE + KEPT, BACK), ("g", OLD, BACK, BACK + 80000)]
    out = np.zeros((BACK + 80000, 2), np.float32)
    for kind, lag, a, b in plan:
        if kind == "z":
            continue
        y = src[np.arange(a, b) - lag]
        gain = np.linspace(0.7, 0.5, b - a, dtype=np.float32)[:, None] if kind == "g" else np.float32(1)
        out[a:b] = y * gain
    return out, plan


def check(kind):
    src = roll.generate(kind, 12)
    source = roll.Source(src)
    out, plan = made_take(src)
    take = roll.Take(source, out, 0, [0, NEW, -NEW, RAW], PERIOD)
    got = [(r[0], r[1], r[2], r[3]) for r in take.runs]
    faults = []
    if got != [p for p in plan]:
        faults.append("runs %s, made %s" % (got, plan))
    into = roll.describe(dict(before=T0), take, BACK - 2 * PERIOD, 2 * PERIOD)
    want = dict(silence=SILENCE, before=[(OLD - RAW, 0)], over=SILENCE - (NEW + LATE - RAW),
                after=[(LATE, PERIOD + SILENCE + KEPT)], kept=KEPT, late=LATE)
    seen = dict(silence=into["silence"][3] - into["silence"][2], before=[(m[0], m[1]) for m in into["before"]],
                over=into["over"][0], after=[(m[0], m[1]) for m in into["after"]], kept=into["kept"], late=into["late"])
    if seen != want:
        faults.append("into the long preset: %s, made %s" % (seen, want))
    # The step where 'g' takes over from unity: the ramp's gain at that point.
    ramp = 20 * np.log10(0.7)
    if into["step"] is None or abs(into["step"] - ramp) > 0.1:
        faults.append("step %s dB, made %.2f dB" % (into["step"], ramp))
    back = roll.describe(dict(before=BACK), take, len(out), 2 * PERIOD)
    if back["silence"] is not None or back["over"][0] != NEW - OLD or back["after"]:
        faults.append("back: silence %s, moves %s then %s; made none and one skip of %d" % (
            back["silence"], back["over"][:2], back["after"], NEW - OLD))
    return faults


failed = 0
for kind in ("noise", "tone", "music"):
    faults = check(kind)
    print("%s: %s" % (kind, "; ".join(faults) if faults else "read back as made"))
    failed += bool(faults)
sys.exit(1 if failed else 0)
