#!/usr/bin/env python3
# Facts of an exported WAV (16-bit PCM or 32-bit float), one line:
#   frames channels peak longest-silent-stretch-ms leading-zero-frames nonfinite-samples
# Every sample is read: a stray value anywhere shows in the peak.
import array, math, struct, sys

def read(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("not a RIFF/WAVE file")
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
            if tag == 0xFFFE and size >= 40:
                tag = struct.unpack("<H", data[pos + 32:pos + 34])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit("no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        samples, scale = array.array("f"), 1.0
    elif tag == 1 and bits == 16:
        samples, scale = array.array("h"), 1.0 / 32768.0
    else:
        sys.exit("expected 16-bit PCM or 32-bit float samples, got format %d with %d bits" % (tag, bits))
    samples.frombytes(body[:len(body) - len(body) % samples.itemsize])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples, scale, channels, rate

samples, scale, channels, rate = read(sys.argv[1])
frames = len(samples) // channels
peak, nonfinite = 0.0, 0
for s in samples:
    if not math.isfinite(s):
        nonfinite += 1
    elif abs(s) > peak:
        peak = abs(s)
longest = run = 0
head = None
for frame in range(frames):
    if all(samples[frame * channels + c] == 0 for c in range(channels)):
        run += 1
        longest = max(longest, run)
    else:
        if head is None:
            head = frame
        run = 0
print(frames, channels, "%.6g" % (peak * scale), "%.1f" % (1000.0 * longest / rate), frames if head is None else head, nonfinite)
