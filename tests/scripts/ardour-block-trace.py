#!/usr/bin/env python3
# Reads the block trace a product build writes when ZYV_BLOCK_TRACE names a file (one per process:
# FILE.<pid>) and the source ardour-roll-switch.sh played (its work folder's source.wav, kept with
# --keep):
#   ardour-block-trace.py TRACE SOURCE.wav
# Per instance: the host's program calls, and every block where
#   - the input does not follow the last block's (the host moved on without calling the plug-in:
#     "passed N", the host's project time moving by as much), or
#   - the stand-in's output is not the input the plug-in received, delayed by the delay it meant
#     to play (counted in received samples): "OWN LAG" (the plug-in's fault).
# A block's input and output are found in the source by their first samples (left channel), so
# the source must not repeat (music or noise, not the tone).
import sys

import numpy as np
import soundfile as sf

KINDS = {1: "engine", 2: "stand-in", 3: "take-over", 4: "silenced", 6: "copied", 10: "call", 11: "call end", 12: "latency",
         13: "host reset", 14: "activation (1: answering our restart)", 15: "activation end",
         16: "restart", 17: "restart end", 18: "call stage"}


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: %s TRACE SOURCE.wav" % sys.argv[0])
    src, _ = sf.read(sys.argv[2], dtype="float32", always_2d=True)
    where = {}
    for i, v in enumerate(src[:, 0]):
        if v != 0:
            where.setdefault(float(v), []).append(i)

    def find(v, near):
        c = where.get(float(np.float32(v)))
        if not c:
            return None
        return c[0] if near is None or len(c) == 1 else min(c, key=lambda i: abs(i - near))

    instances = {}
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) == 11:
            instances.setdefault(f[1], []).append(f)

    passed_total = own_total = 0
    for who, records in instances.items():
        t0 = int(records[0][0])
        received = {}  # source index of a block's first sample -> samples received before it
        last = None    # (source index, samples, position)
        passed = own = 0
        print("instance %s: %d records" % (who, len(records)))
        for ns, _, kind, pos, written, n, delay, extra, in0, in1, out0 in records:
            kind, pos, written, n, delay = int(kind), int(pos), int(written), int(n), int(delay)
            ms = (int(ns) - t0) / 1e6
            if kind >= 10:
                if kind in (10, 11):
                    print("  %10.1f ms  %s (program %s)" % (ms, KINDS[kind], extra))
                elif kind == 18:
                    continue
                elif kind in (16, 17):
                    print("  %10.1f ms  %s (flags %s%s)" % (ms, KINDS[kind], extra, ", own thread" if n else ""))
                elif kind != 12:
                    print("  %10.1f ms  %s" % (ms, KINDS[kind].replace("1:", extra + ":")))
                continue
            if kind not in (1, 2, 3):
                print("  %10.1f ms  %s block at %d" % (ms, KINDS.get(kind, kind), pos))
                continue
            si = find(float(in0), last[0] + last[1] if last else None)
            notes = []
            if si is not None and last is not None and si != last[0] + last[1]:
                notes.append("passed %d (host time moved %d)" % (si - last[0] - last[1], pos - last[2]))
                passed += 1
            if si is not None:
                for k in range(n):
                    received[si + k] = written + k
                last = (si, n, pos)
            so = find(float(out0), si - delay if si is not None else None)
            # The engine's output is under its gain: only the stand-in's is the input exactly.
            if kind == 2 and so is not None and so in received and float(out0) != 0:
                lag = written - received[so]
                if lag != delay:
                    notes.append("OWN LAG %d, meant %d" % (lag, delay))
                    own += 1
            if notes or kind == 3:
                print("  %10.1f ms  %s block at %d, received %d: %s" % (ms, KINDS[kind], pos, written, "; ".join(notes) or "-"))
        print("  periods passed by: %d; blocks off their own delay: %d" % (passed, own))
        passed_total += passed
        own_total += own
    print("all instances: periods passed by %d; blocks off their own delay %d" % (passed_total, own_total))


if __name__ == "__main__":
    main()
