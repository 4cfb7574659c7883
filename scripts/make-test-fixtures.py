#!/usr/bin/env python3
"""Writes the self tests' audio fixtures: deterministic 16-bit WAV files of about five seconds.

usage: make-test-fixtures.py OUTPUT_DIR

Every file comes from a fixed seed, so two runs write identical bytes. The files are built
rather than committed to keep the repository small.
"""

import math
import os
import random
import struct
import sys

RATE = 44100
SECONDS = 5
FRAMES = RATE * SECONDS  # exactly 5.000 s

# Front left, front right, centre, LFE, back left, back right, side left, side right.
MASK_7_1 = 0x63F
KSDATAFORMAT_SUBTYPE_PCM = bytes.fromhex("0100000000001000800000aa00389b71")


def db(gain_db):
    return 10.0 ** (gain_db / 20.0)


def to_int16(value):
    return max(-32768, min(32767, int(round(value * 32767.0))))


def write_wav(path, channels, extensible=False, channel_mask=0):
    """channels: one list of floats per channel, all the same length."""
    count = len(channels)
    frames = len(channels[0])
    block_align = 2 * count
    data = bytearray(frames * block_align)
    offset = 0
    for i in range(frames):
        for channel in channels:
            struct.pack_into("<h", data, offset, to_int16(channel[i]))
            offset += 2

    if extensible:
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, count, RATE, RATE * block_align, block_align, 16,
                          22, 16, channel_mask) + KSDATAFORMAT_SUBTYPE_PCM
    else:
        fmt = struct.pack("<HHIIHH", 1, count, RATE, RATE * block_align, block_align, 16)

    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + bytes(data)
    tmp = path + ".tmp"
    with open(tmp, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    os.replace(tmp, path)


def normalise_rms(samples, rms_db):
    rms = math.sqrt(sum(x * x for x in samples) / len(samples))
    gain = db(rms_db) / rms
    return [x * gain for x in samples]


def pink_noise(rng, frames):
    """White Gaussian noise through a -3 dB/octave filter (sum of first-order sections)."""
    b0 = b1 = b2 = b3 = b4 = b5 = b6 = 0.0
    out = []
    for _ in range(frames):
        white = rng.gauss(0.0, 1.0)
        b0 = 0.99886 * b0 + white * 0.0555179
        b1 = 0.99332 * b1 + white * 0.0750759
        b2 = 0.96900 * b2 + white * 0.1538520
        b3 = 0.86650 * b3 + white * 0.3104856
        b4 = 0.55000 * b4 + white * 0.5329522
        b5 = -0.7616 * b5 - white * 0.0168980
        out.append(b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362)
        b6 = white * 0.115926
    return out


# The gated loop's bursts, as eighth notes at 130 bpm: sixteen starts, the eighths 1, 5, 9, 13 and 17
# falling inside the burst before them. Snares on beats two and four, kicks on every other start.
GATED_STARTS = [0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20]
GATED_SNARES = {2, 6, 10, 14, 18}
GATE_GAP = 0.110   # digital silence before every later burst, s
GATED_END = 4.80   # the last burst closes here; silence to the end of the file
GATE_FADE = 0.003  # raised-cosine close of each burst, s


def gated_drum_loop(rng, frames, bpm=130.0):
    """A gated drum loop whose silences are a property of the file.

    The loudness meter test counts how often a meter bank that restarts its windows whenever a
    1 ms block crosses -80 dB (adaptive edges, "Threshold" type) swings between below -80 and
    above -20: it starts high, falls in each of the 16 gaps (the 15 gaps of GATE_GAP before a
    burst and the final one after GATED_END) and rises again at each of the 15 bursts that follow
    a gap, because every burst opens with a kick or a snare well above -20 dB. That is 16 + 15 =
    31 flips, ending low, in every channel of a file that holds the loop in each. A quiet noise
    bed (-60 dB) under every burst keeps it above -80 dB from its first sample to its close, so
    no burst splits in two, and the gaps (at most 200 ms) are
    shorter than the 300, 400 and 3000 ms windows, so a bank without restarts never reads below
    -80 dB. The K-weighting's tail after each 3 ms close dies below -80 dB within about 30 ms,
    well inside every 110 ms gap.
    """
    eighth = 30.0 / bpm
    out = [0.0] * frames

    def add(start, length, voice):
        first = int(round(start * RATE))
        for n in range(min(int(length * RATE), frames - first)):
            out[first + n] += voice(n / RATE)

    def kick(t):
        return 0.9 * math.exp(-t * 18.0) * math.sin(2.0 * math.pi * (50.0 * t + 60.0 * (1.0 - math.exp(-t * 30.0)) / 30.0))

    snare_noise = [rng.uniform(-1.0, 1.0) for _ in range(int(0.5 * RATE))]
    hat_noise = [rng.uniform(-1.0, 1.0) for _ in range(int(0.05 * RATE))]

    def snare(t):
        n = snare_noise[min(int(t * RATE), len(snare_noise) - 1)]
        return math.exp(-t * 12.0) * (0.35 * n + 0.3 * math.sin(2.0 * math.pi * 190.0 * t))

    def hat(t):
        return 0.15 * math.exp(-t * 90.0) * hat_noise[min(int(t * RATE), len(hat_noise) - 1)]

    for step in range(21):
        add(step * eighth, 0.05, hat)
    for start in GATED_STARTS:
        add(start * eighth, 0.5, snare if start in GATED_SNARES else kick)

    # The gate: open from each start to the next start less the gap, then closed.
    gate = [0.0] * frames
    ends = [s * eighth - GATE_GAP for s in GATED_STARTS[1:]] + [GATED_END]
    for start, end in zip(GATED_STARTS, ends):
        first = int(round(start * eighth * RATE))
        last = int(round(end * RATE))
        fade = int(GATE_FADE * RATE)
        for n in range(first, min(last, frames)):
            to_end = last - n
            gate[n] = 0.5 - 0.5 * math.cos(math.pi * to_end / fade) if to_end < fade else 1.0
    bed = [0.001 * rng.uniform(-1.0, 1.0) for _ in range(frames)]
    return [max(-0.98, min(0.98, (x + b) * g)) for x, b, g in zip(out, bed, gate)]


def sine(frames, frequency, gain):
    return [gain * math.sin(2.0 * math.pi * frequency * i / RATE) for i in range(frames)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-test-fixtures.py OUTPUT_DIR")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    # -15 dBFS RMS, peaks near -2 dBFS: well above any gate, below clipping. Every loudness
    # type's mean sits 5 dB or more from -20 and -28 LUFS, the levels the distribution tests
    # steer to: they measure their error as a share of that distance.
    rng = random.Random(1)
    write_wav(os.path.join(folder, "pink-noise-5s-stereo.wav"),
              [normalise_rms(pink_noise(rng, FRAMES), -15.0) for _ in range(2)])

    # One gated loop, alone in the mono file and in both channels of the stereo one: a quieter
    # copy's K-weighting tail would cross -80 dB a block later than the louder one's, and the
    # meter test's shared flags would flip twice more there.
    rng = random.Random(2)
    loop = gated_drum_loop(rng, FRAMES)
    write_wav(os.path.join(folder, "drum-loop-130bpm-stereo.wav"), [loop, list(loop)])
    write_wav(os.path.join(folder, "drum-loop-130bpm-mono.wav"), [loop])

    # Each channel its own level, so layout weighting shows; a low LFE tone.
    rng = random.Random(4)
    levels = [-20.0, -20.0, -18.0, None, -26.0, -26.0, -24.0, -24.0]
    channels = []
    for level in levels:
        if level is None:
            channels.append(sine(FRAMES, 60.0, db(-12.0)))
        else:
            channels.append(normalise_rms(pink_noise(rng, FRAMES), level))
    write_wav(os.path.join(folder, "surround-7.1.wav"), channels, extensible=True, channel_mask=MASK_7_1)

    # Uniform white noise whose gain climbs linearly in dB from -40 to -10 dB.
    rng = random.Random(5)
    ramp = []
    for _ in range(2):
        ramp.append([0.9 * rng.uniform(-1.0, 1.0) * db(-40.0 + 30.0 * i / (FRAMES - 1)) for i in range(FRAMES)])
    write_wav(os.path.join(folder, "white_noise_with_gain_ramp.wav"), ramp)


if __name__ == "__main__":
    main()
