#!/usr/bin/env python3
# Reads the block trace a product build writes when ZYV_BLOCK_TRACE names a file (FILE.<pid>) and
# the source Ardour exported from (the one file on the track, placed at 0, music or noise):
#   ardour-export-preroll.py TRACE SOURCE.wav
# Per instance: the export's latency pre-roll as the plug-in received it (the blocks at the
# export's start before Ardour's project time moves), the latency Ardour was told, and where in the
# source the plug-in's input began. An export whose input began past the source's first sample lost
# that many samples before the plug-in heard them: Ardour fed a pre-roll shorter than the latency it
# compensates (its export then begins with as many zeros, or is silent). Exit 1 when one did.
import sys

import numpy as np
import soundfile as sf

BLOCKS = (1, 2, 3)  # engine, stand-in, take-over


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: %s TRACE SOURCE.wav" % sys.argv[0])
    src, _ = sf.read(sys.argv[2], dtype="float32", always_2d=True)
    where = {}
    for i, v in enumerate(src[:, 0]):
        if v != 0:
            where.setdefault(float(v), []).append(i)

    instances = {}
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) == 11:
            instances.setdefault(f[1], []).append(f)

    lost_any = False
    for who, records in instances.items():
        blocks = [r for r in records if int(r[2]) in BLOCKS]
        # The export's start: the last block at a position after blocks without one (stopped).
        start = None
        for i in range(1, len(blocks)):
            if int(blocks[i][3]) >= 0 and int(blocks[i - 1][3]) < 0:
                start = i
        if start is None:
            print("instance %s: no export start in the trace" % who)
            continue
        at = int(blocks[start][3])
        preroll = 0
        first = None  # (source index of the input's first sample, samples of pre-roll before it)
        for r in blocks[start:]:
            if int(r[3]) != at:
                break
            c = where.get(float(np.float32(float(r[8]))))
            if first is None and c:
                first = (c[0], preroll)
            preroll += int(r[5])
        delay = int(blocks[start][6])
        if first is None:
            print("instance %s: export at %d, pre-roll %d samples, latency %d; its input is not in the source"
                  % (who, at, preroll, delay))
            continue
        began = first[0] - first[1]
        line = "instance %s: export at %d, pre-roll %d samples, latency %d, input began at source sample %d" % (
            who, at, preroll, delay, began)
        if began > at:
            lost_any = True
            line += ": the first %d samples never reached the plug-in" % (began - at)
        print(line)
    return 1 if lost_any else 0


if __name__ == "__main__":
    sys.exit(main())
