#!/usr/bin/env python3
# The signal side of ardour-roll-switch.sh:
#   ardour-roll-switch.py gen noise|tone|music SECONDS OUT.wav
#   ardour-roll-switch.py analyse LOG SOURCE.wav AUDIOFILES_DIR
# "analyse" reads the "@@ " markers of the Lua run, the source and each take, cuts every take
# into runs ('z' exact zeros, 'd' the source exactly at some lag, 'g' the source under a gain at
# some lag, '?' neither) and prints one line per load of a preset, then totals.
import re
import struct
import sys

import numpy as np

RATE = 48000
NO_LAG = np.int64(1) << 62     # no exact lag for a frame
ZERO, UNKNOWN = NO_LAG + 1, NO_LAG + 2
WINDOW = 256                   # frames per correlation window
LIKE = 0.98                    # least correlation for "the source under a gain"


def write_wav(path, x):
    data = np.ascontiguousarray(x, dtype="<f4").tobytes()
    channels = x.shape[1]
    head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    head += b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, RATE, RATE * 4 * channels, 4 * channels, 32)
    head += b"data" + struct.pack("<I", len(data))
    with open(path, "wb") as f:
        f.write(head + data)


def read_wav(path):
    """Samples as float32 frames x channels (32-bit float or 16/24/32-bit PCM)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("%s: not a RIFF/WAVE file" % path)
    pos, fmt, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", data[pos + 8:pos + 24])
            if tag == 0xFFFE:
                tag = struct.unpack("<H", data[pos + 32:pos + 34])[0]
            fmt = (tag, channels, bits)
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit("%s: no fmt or data chunk" % path)
    tag, channels, bits = fmt
    width = bits // 8
    body = body[:len(body) - len(body) % (width * channels)]
    if tag == 3 and bits == 32:
        x = np.frombuffer(body, "<f4")
    elif tag == 1 and bits in (16, 32):
        x = np.frombuffer(body, "<i%d" % width).astype(np.float32) / float(2 ** (bits - 1))
    elif tag == 1 and bits == 24:
        b = np.frombuffer(body, np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = (np.where(v >= 1 << 23, v - (1 << 24), v) / float(1 << 23)).astype(np.float32)
    else:
        sys.exit("%s: format %d with %d bits is not read here" % (path, tag, bits))
    return x.reshape(-1, channels)


def generate(kind, seconds):
    n = int(seconds * RATE)
    rng = np.random.default_rng(997)
    t = np.arange(n)
    if kind == "noise":
        return rng.uniform(-0.5, 0.5, (n, 2)).astype(np.float32)
    if kind == "tone":
        # Whole cycles in 48,000 samples: the tone repeats exactly every second.
        x = 10 ** (-12 / 20) * np.sin(2 * np.pi * ((997 * t) % RATE) / RATE)
        return np.stack([x, x], 1).astype(np.float32)
    if kind != "music":
        sys.exit("unknown signal %s" % kind)
    # Notes of a few tones with attack-decay envelopes, noise bursts on the beat, sections whose
    # level moves by 8-14 dB, and a faint noise floor that keeps every stretch unique.
    x = np.zeros((n, 2))
    beat = RATE // 4
    for start in range(0, n, beat):
        length = min(beat * 2, n - start)
        k = np.arange(length)
        env = np.minimum(k / 480.0, 1.0) * np.exp(-k / (0.25 * RATE))
        f = [110, 165, 220, 247, 330, 440][(start // beat) % 6]
        note = 0.12 * env * np.sin(2 * np.pi * f * k / RATE)
        x[start:start + length, 0] += note
        x[start:start + length, 1] += 0.8 * note
        if (start // beat) % 2 == 0:
            burst = min(1440, n - start)
            x[start:start + burst] += 0.2 * np.exp(-np.arange(burst) / 300.0)[:, None] * rng.standard_normal((burst, 2))
    x += 10 ** (-70 / 20) * rng.standard_normal((n, 2))
    # Sections of 3 s, every other one 8 or 14 dB down, reached in 50 ms: sections, not clicks.
    section, ramp = 3 * RATE, RATE // 20
    levels = [0.0 if i % 2 == 0 else -(8.0 + 6 * ((i // 2) % 2)) for i in range(n // section + 1)]
    xp = [p for i in range(len(levels)) for p in (i * section, i * section + ramp)]
    fp = [v for i in range(len(levels)) for v in (levels[max(0, i - 1)], levels[i])]
    gain = 10 ** (np.interp(t, xp, fp) / 20)
    return np.clip(x * gain[:, None], -0.99, 0.99).astype(np.float32)


# ---- exact matching: a key per frame from this and the previous frame's bits

def keys(x):
    bits = x.view(np.uint32).astype(np.uint64)
    frame = (bits[:, 0] << np.uint64(32)) | bits[:, -1]
    previous = np.concatenate([[np.uint64(0)], frame[:-1]])
    return frame ^ (previous * np.uint64(0x9E3779B97F4A7C15)) ^ (previous >> np.uint64(29))


class Source:
    def __init__(self, x):
        self.x = x
        k = keys(x)
        silent = ~x.any(1)
        silent[1:] &= silent[:-1]
        unique, first = np.unique(k[~silent], return_index=True)
        self.keys, self.index = unique, np.flatnonzero(~silent)[first]
        # A periodic source (the tone) matches only up to its period: found from the second
        # appearance of its second frame.
        again = np.flatnonzero(k == k[1])
        self.period = int(again[1] - 1) if len(again) > 1 else None

    def exact_lags(self, out, position):
        """Per output frame, the lag at which it is the source exactly (timeline less source
        index), else NO_LAG; a periodic source gives them up to its period."""
        k = keys(out)
        at = np.clip(np.searchsorted(self.keys, k), 0, len(self.keys) - 1)
        j = self.index[at]
        found = self.keys[at] == k
        # The key is a hash: the frame and the one before must be equal too.
        prev_out = np.concatenate([out[:1] * 0, out[:-1]])
        prev_src = self.x[np.maximum(j - 1, 0)]
        prev_src[j == 0] = 0
        found &= (out == self.x[j]).all(1) & (prev_out == prev_src).all(1)
        lags = np.where(found, position + np.arange(len(out)) - j, NO_LAG)
        return lags


class Take:
    """One recorder's take on the timeline (frame k at position + k) and its runs."""

    def __init__(self, source, out, position, refs, period):
        self.src, self.out, self.position = source, out, position
        self.host_period, self.refs = period, refs
        lags = source.exact_lags(out, position)
        if source.period:
            lags = resolve(lags, source.period, refs)
        code = np.where(lags != NO_LAG, lags, np.where(out.any(1), UNKNOWN, ZERO))
        edges = np.flatnonzero(np.diff(code)) + 1
        runs = []
        for a, b in zip(np.r_[0, edges], np.r_[edges, len(code)]):
            c = code[a]
            runs.append(["z" if c == ZERO else "u" if c == UNKNOWN else "d", int(c) if c < NO_LAG else None, int(a), int(b)])
        runs = self.extend_exact(runs)
        self.runs = []
        for i, r in enumerate(runs):
            if r[0] != "u":
                self.runs.append(r)
                continue
            near = {x[1] for x in runs[max(0, i - 4):i + 5] if x[0] == "d"}
            self.runs.extend(self.classify(r[2], r[3], near))
        self.runs = self.split(merge(self.absorb_zeros(self.runs)))

    def source_at(self, k, lag):
        """Source frames behind output frames k at a lag (zeros outside the source)."""
        j = self.position + k - lag
        inside = (j >= 0) & (j < len(self.src.x))
        y = np.zeros((len(k), self.src.x.shape[1]), np.float32)
        y[inside] = self.src.x[j[inside]]
        return y

    def extend_exact(self, runs):
        # The key also covers the frame before: the first frame at a new lag is found here.
        def equal(k, lag):
            return lag is not None and (self.out[k] == self.source_at(np.array([k]), lag)[0]).all()

        for i, r in enumerate(runs):
            if r[0] != "u":
                continue
            if i > 0 and runs[i - 1][0] == "d":
                while r[2] < r[3] and equal(r[2], runs[i - 1][1]):
                    r[2] += 1
                    runs[i - 1][3] += 1
            if i + 1 < len(runs) and runs[i + 1][0] == "d":
                while r[3] > r[2] and equal(r[3] - 1, runs[i + 1][1]):
                    r[3] -= 1
                    runs[i + 1][2] -= 1
        return merge([r for r in runs if r[3] > r[2]])

    def absorb_zeros(self, runs):
        # Zeros that the source itself has at a neighbour's lag (the tone's zero crossings) are
        # that neighbour's, not a silence.
        for i, r in enumerate(runs):
            if r[0] != "z":
                continue
            for n in (runs[i - 1] if i > 0 else None, runs[i + 1] if i + 1 < len(runs) else None):
                if n and n[0] in "dg" and not self.source_at(np.arange(r[2], r[3]), n[1]).any():
                    r[0], r[1] = n[0], n[1]
                    break
        return merge(runs)

    def split(self, runs):
        """Moves each border between 'g' runs at two lags, known to a window, to the frame that
        fits both sides best (a '?' window between them is shared out)."""
        i = 0
        while i + 1 < len(runs):
            j = i + 1
            while j < len(runs) and runs[j][0] == "?" and runs[j][3] - runs[j][2] <= 2 * WINDOW:
                j += 1
            a = runs[i]
            if j < len(runs) and a[0] == "g" and runs[j][0] == "g" and a[1] != runs[j][1]:
                b = runs[j]
                lo, hi = max(a[2], a[3] - WINDOW), min(b[3], b[2] + WINDOW)
                k = np.arange(lo, hi)
                x = self.out[k].astype(np.float64)
                ya, yb = self.source_at(k, a[1]).astype(np.float64), self.source_at(k, b[1]).astype(np.float64)
                ga = (x[:64] * ya[:64]).sum() / max((ya[:64] ** 2).sum(), 1e-30)
                gb = (x[-64:] * yb[-64:]).sum() / max((yb[-64:] ** 2).sum(), 1e-30)
                ra, rb = ((x - ga * ya) ** 2).sum(1), ((x - gb * yb) ** 2).sum(1)
                cost = np.r_[0, np.cumsum(ra)] + (rb.sum() - np.r_[0, np.cumsum(rb)])
                cut = lo + int(np.argmin(cost))
                a[3], b[2] = cut, cut
                del runs[i + 1:j]
            i += 1
        return [r for r in runs if r[3] > r[2]]

    def classify(self, a, b, near):
        """'g' runs (the source under a gain at a lag) or '?' over the frames a..b."""
        candidates = set(near) | set(self.refs)
        # The engine's output may sit whole host periods off the raw input's lag.
        for lag in near:
            candidates.update(lag + self.host_period * m for m in range(-4, 5))
        edges = np.linspace(a, b, max(1, (b - a) // WINDOW) + 1).astype(int)
        best = self.score(a, b, edges, candidates)
        for _ in range(4):
            missing = np.flatnonzero(best[0] < LIKE)
            if len(missing) == 0 or self.src.period or b - a < 64:
                break
            lag = self.search(edges[missing[0]], b)
            if lag is None or lag in candidates:
                break
            candidates.add(lag)
            best = self.score(a, b, edges, candidates)
        return [["g", int(best[1][w]), int(edges[w]), int(edges[w + 1])] if best[0][w] >= LIKE
                else ["?", None, int(edges[w]), int(edges[w + 1])] for w in range(len(edges) - 1)]

    def score(self, a, b, edges, candidates):
        """Per window: the best correlation and its lag."""
        k = np.arange(a, b)
        x = self.out[a:b].astype(np.float64)
        cuts = edges[:-1] - a
        xx = np.add.reduceat((x * x).sum(1), cuts)
        best = (np.full(len(cuts), -1.0), np.zeros(len(cuts), np.int64))
        for lag in sorted(candidates):
            y = self.source_at(k, lag).astype(np.float64)
            xy = np.add.reduceat((x * y).sum(1), cuts)
            yy = np.add.reduceat((y * y).sum(1), cuts)
            with np.errstate(divide="ignore", invalid="ignore"):
                corr = np.where((xx > 0) & (yy > 0), xy / np.sqrt(xx * yy), -1.0)
            better = corr > best[0]
            best[0][better], best[1][better] = corr[better], lag
        return best

    def search(self, k0, end, longest=400000):
        """The lag of a stretch of output by cross-correlation against the source (lags -48,000
        to `longest`)."""
        m = min(4096, end - k0)
        x = self.out[k0:k0 + m, 0].astype(np.float64)
        t0 = self.position + k0
        lo, hi = max(0, t0 - longest), min(len(self.src.x), t0 + 48000 + m)
        s = self.src.x[lo:hi, 0].astype(np.float64)
        if len(s) < m or not x.any():
            return None
        size = 1 << int(np.ceil(np.log2(len(s) + m)))
        c = np.fft.irfft(np.fft.rfft(s, size) * np.conj(np.fft.rfft(x, size)), size)[:len(s) - m + 1]
        return int(t0 - (lo + int(np.argmax(c))))


def resolve(lags, period, refs):
    """Lags known up to the period: each taken nearest to one of the reference lags."""
    known = lags != NO_LAG
    r = lags[known]
    best, dist = r.copy(), np.full(len(r), np.iinfo(np.int64).max)
    for ref in refs:
        cand = r - np.round((r - ref) / period).astype(np.int64) * period
        closer = np.abs(cand - ref) < dist
        best[closer], dist[closer] = cand[closer], np.abs(cand - ref)[closer]
    out = lags.copy()
    out[known] = best
    return out


def merge(runs):
    merged = []
    for r in runs:
        if merged and merged[-1][0] == r[0] and merged[-1][1] == r[1] and merged[-1][3] == r[2]:
            merged[-1][3] = r[3]
        else:
            merged.append(list(r))
    return merged


def parse(log):
    loads, latencies, takes, facts = [], {}, {}, {}
    for line in open(log, errors="replace"):
        if not line.startswith("@@ "):
            continue
        what, *pairs = line[3:].split()
        f = dict(p.split("=", 1) for p in pairs if "=" in p)
        num = {k: (float(v) if k == "ms" else int(v)) for k, v in f.items() if re.fullmatch(r"-?[0-9.]+", v)}
        if what == "load":
            loads.append(dict(num, to=f["to"]))
        elif what == "latency":
            latencies[(num["switch"], num["inst"], f["to"])] = num["latency"]
        elif what == "take":
            takes[num["inst"]] = dict(num, files=f["files"].split("|"))
        else:
            facts[what] = num
    return loads, latencies, takes, facts


def step_db(take, run, n=32):
    k = np.arange(run[2], min(run[3], run[2] + n))
    x, y = take.out[k], take.source_at(k, run[1])
    return 10 * np.log10(max((x * x).sum(), 1e-30) / max((y * y).sum(), 1e-30))


def click(take, h):
    """The largest step in the output at the frame h and the largest one nearby (16 to 1,024
    frames away)."""
    steps = np.abs(np.diff(take.out.astype(np.float64), axis=0)).max(1)  # steps[k]: frame k to k + 1
    at = steps[max(0, h - 3):h + 2].max()
    nearby = np.r_[steps[max(0, h - 1024):max(0, h - 16)], steps[h + 16:h + 1024]]
    return at, nearby.max() if len(nearby) else 0.0


def describe(load, take, end, guard):
    """What follows one load in one take, on the timeline, up to `end` (where the next load's
    window begins): the runs, the silence, and every skip or repeat between consecutive non-zero
    runs, split into those before the silence, the one over it (or the switch itself when there is
    no silence) and those after it."""
    t0, p = load["before"], take.position
    start = t0 - guard
    shifted = [[r[0], r[1], r[2] + p, r[3] + p] for r in take.runs]
    runs = [r for r in shifted if r[3] > start and r[2] < end]
    if not runs:
        return None
    runs[-1][3] = min(runs[-1][3], end)
    old = next((r for r in reversed(shifted) if r[0] in "dg" and r[2] <= start), None)
    signal = [r for r in runs if r[0] in "dg" and r is not old and r[2] > start]
    zeros = [r for r in runs if r[0] == "z" and r[2] >= start]
    silence = zeros[0] if zeros else None
    moves = []  # [frames skipped (> 0) or played again (< 0), at, from run, to run]
    for a, b in zip(([old] if old else []) + signal, signal):
        moves.append([(b[2] - a[3]) - (b[1] - a[1]), b[2] - t0, a, b])
    if silence:
        over = next((m for m in moves if m[2][3] <= silence[2] and m[3][2] >= silence[3]), None)
        before = [m for m in moves if m[3][2] <= silence[2] and m is not over]
        after = [m for m in moves if m[2][2] >= silence[3]]
    else:
        over, before, after = (moves[0] if moves else None), [], moves[1:]
    d = dict(old=old, runs=[r for r in runs if r is not old], silence=silence, over=over,
             before=[m for m in before if m[0]], after=[m for m in after if m[0]],
             settled=signal[-1][1] if signal else None, unknown=sum(r[3] - r[2] for r in runs if r[0] == "?"),
             kept=None, late=None, step=None, click=None, handover=None)
    # The raw input after the silence (or the switch), up to where the processed output takes over.
    tail = [r for r in signal if r[2] >= (silence[3] if silence else t0)]
    if tail and tail[0][0] == "d":
        d["late"] = tail[0][1] - d["settled"]
        kept = 0
        for a, b in zip(tail, tail[1:] + [None]):
            kept += a[3] - a[2]
            if b is None or b[0] != "d":
                break
        d["kept"] = kept
        if b is not None and b[0] == "g":
            local = [b[0], b[1], b[2] - p, b[3] - p]
            d.update(step=step_db(take, local), click=click(take, b[2] - p), handover=b[2] - t0)
    return d


def moved(n):
    return "continued" if n == 0 else "skip %d" % n if n > 0 else "repeat %d" % -n


def moves_text(moves):
    return ", ".join("%s at %+d" % (moved(m[0]), m[1]) for m in moves) or "-"


def run_text(r, t0):
    lag = "@%d" % r[1] if r[1] is not None else ""
    return "%s%s %+d:%d" % (r[0], lag, r[2] - t0, r[3] - r[2])


def analyse(log, source_path, folder):
    loads, latencies, takes, facts = parse(log)
    period = facts.get("setup", {}).get("period", 1024)
    source = Source(read_wav(source_path))
    seen = set(latencies.values()) | {l["latency"] for l in loads}
    # Where lags are expected: none, a latency change Ardour has not made up for, or the input at
    # no delay.
    refs = sorted({0} | {a - b for a in seen for b in seen} | {-a for a in seen})
    print("Lags are timeline minus source frame: the plug-in's own delay less what Ardour makes up for "
          "(its latency for the plug-in when the roll began: %s)." % ", ".join(
              "%d" % v for k, v in sorted(latencies.items()) if k[0] == 0))
    if source.period:
        print("Periodic source (%d frames): exact lags are taken nearest to one of %s." % (source.period, refs))
    rows = []
    for inst, t in sorted(takes.items()):
        out = np.concatenate([read_wav(folder + "/" + f) for f in t["files"]], 1)[t["start"]:t["start"] + t["length"]]
        take = Take(source, np.ascontiguousarray(out), t["position"], refs, period)
        mine = sorted((l for l in loads if l["inst"] == inst and l["switch"] > 0), key=lambda l: l["before"])
        first = next((r for r in take.runs if r[0] in "dg" and r[3] - r[2] > 4800), None)
        print("take %d: %d frames at %d; first steady run %s" % (inst, len(out), t["position"],
                                                                run_text(first, 0) if first else "none"))
        past = 0
        for i, load in enumerate(mine):
            end = mine[i + 1]["before"] - 2 * period if i + 1 < len(mine) else t["position"] + len(out)
            # Past the source's end the output is silence that tells nothing.
            if end > len(source.x):
                past += 1
                continue
            d = describe(load, take, end, 2 * period)
            if d:
                rows.append((load, d, latencies.get((load["switch"], inst, load["to"]))))
        if past:
            print("take %d: %d loads left out, their windows reaching past the source's end" % (inst, past))
    rows.sort(key=lambda row: (row[0]["switch"], row[0]["to"] != "long", row[0]["inst"]))
    report(rows)


def report(rows):
    print("\nPer load: the call's length, how far the transport moved during it, Ardour's latency for the plug-in")
    print("right after it and 0.5 s later, the lag before; the silence (start from the call's transport")
    print("sample : length); skips and repeats over the silence (or at the switch) and before / after it;")
    print("then the runs: z zeros, d the source exactly, g the source under a gain, ? neither.")
    print("%3s %4s %-4s %7s %6s %15s %8s %15s %-14s %-26s %s" % (
        "sw", "inst", "to", "call ms", "moved", "latency +0/.5s", "old lag", "silence", "over/at switch",
        "before | after silence", "runs"))
    for load, d, late in rows:
        t0 = load["before"]
        sil = "%+d:%d" % (d["silence"][2] - t0, d["silence"][3] - d["silence"][2]) if d["silence"] else "-"
        others = moves_text(d["before"]) + " | " + moves_text(d["after"])
        text = " ".join(run_text(r, t0) for r in d["runs"][:7]) + (" +%d more" % (len(d["runs"]) - 7) if len(d["runs"]) > 7 else "")
        print("%3d %4d %-4s %7.2f %6d %7d/%-7s %8s %15s %-14s %-26s %s" % (
            load["switch"], load["inst"], load["to"], load["ms"], load["after"] - t0, load["latency"],
            late if late is not None else "?", "%s@%d" % (d["old"][0], d["old"][1]) if d["old"] else "?", sil,
            moved(d["over"][0]) if d["over"] else "-", others, text))
        if d["kept"] is not None:
            hand = ("engine takes over at %+d: step %+.2f dB, click %.4f (largest step nearby %.4f)" % (
                d["handover"], d["step"], d["click"][0], d["click"][1]) if d["handover"] is not None
                else "no 'g' after it in the window")
            print("%38s raw input kept %d frames, %d late; %s" % ("", d["kept"], d["late"], hand))
        if d["unknown"]:
            print("%38s %d frames neither zero nor the source" % ("", d["unknown"]))
    summary(rows)


def spread(values, unit=""):
    values = sorted(values)
    if not values:
        return "none"
    if len(values) == 1:
        return "%s%s" % (fmt(values[0]), unit)
    return "%s to %s%s (median %s, %d values)" % (fmt(values[0]), fmt(values[-1]), unit, fmt(values[len(values) // 2]), len(values))


def fmt(v):
    return "%.2f" % v if isinstance(v, float) else str(v)


def tally(items):
    c = {}
    for i in items:
        c[i] = c.get(i, 0) + 1
    return ", ".join("%s x%d" % kv for kv in sorted(c.items(), key=lambda kv: -kv[1])) or "none"


def summary(rows):
    print("\nsummary")
    for to in ("long", "base"):
        mine = [(l, d, late) for l, d, late in rows if l["to"] == to]
        if not mine:
            continue
        ds = [d for _, d, _ in mine]
        print("  into %s: %d loads" % (to, len(mine)))
        print("    load call: %s; transport moved during it: %s" % (
            spread([l["ms"] for l, _, _ in mine], " ms"), tally(l["after"] - l["before"] for l, _, _ in mine)))
        print("    latency right after the call: %s; 0.5 s later: %s" % (
            tally(l["latency"] for l, _, _ in mine), tally(late for _, _, late in mine)))
        print("    lag change (settled lag less the old one): %s" % tally(
            d["settled"] - d["old"][1] for d in ds if d["old"] and d["settled"] is not None))
        print("    silences: %s; loads without one: %d" % (
            spread([d["silence"][3] - d["silence"][2] for d in ds if d["silence"]], " frames"),
            sum(1 for d in ds if not d["silence"])))
        print("    over the silence (or at the switch): %s" % tally(moved(d["over"][0]) for d in ds if d["over"]))
        print("    loads with a skip or repeat before the silence: %d (%s)" % (
            sum(1 for d in ds if d["before"]), tally(moved(m[0]) for d in ds for m in d["before"])))
        print("    loads with a skip or repeat after the silence: %d (%s)" % (
            sum(1 for d in ds if d["after"]), tally(moved(m[0]) for d in ds for m in d["after"])))
        print("    raw input kept before the engine: %s; late by: %s" % (
            spread([d["kept"] for d in ds if d["kept"] is not None], " frames"),
            tally(d["late"] for d in ds if d["late"] is not None)))
        print("    steps where the engine takes over: %s" % spread([round(d["step"], 2) for d in ds if d["step"] is not None], " dB"))
        clicks = [d["click"] for d in ds if d["click"] is not None]
        if clicks:
            print("    clicks there: %s; largest steps nearby: %s" % (
                spread([round(c[0], 4) for c in clicks]), spread([round(c[1], 4) for c in clicks])))
        print("    frames neither zero nor the source: %d" % sum(d["unknown"] for d in ds))
        # Instances loaded in one go: the whole call, and how far apart their silences begin.
        calls = {}
        for l, d, _ in mine:
            calls.setdefault(l["switch"], []).append((l, d))
        if any(len(c) > 1 for c in calls.values()):
            print("    all instances in one call: %s" % spread([round(sum(l["ms"] for l, _ in c), 2) for c in calls.values()], " ms"))
            starts = [[d["silence"][2] for _, d in c if d["silence"]] for c in calls.values()]
            print("    silences begin within (per switch, frames): %s" % (
                ", ".join("%d of %d" % (max(s) - min(s), len(s)) if s else "-" for s in starts) or "none"))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "gen":
        write_wav(sys.argv[4], generate(sys.argv[2], float(sys.argv[3])))
    elif len(sys.argv) == 5 and sys.argv[1] == "analyse":
        analyse(*sys.argv[2:])
    else:
        sys.exit("usage: %s gen noise|tone|music SECONDS OUT.wav | analyse LOG SOURCE.wav AUDIOFILES_DIR" % sys.argv[0])


if __name__ == "__main__":
    main()
