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


def drum_loop(rng, frames, bpm=130.0):
    """Kick on every beat, snare on two and four, closed hats on eighths; silent between hits' tails."""
    out = [0.0] * frames
    beat = 60.0 / bpm

    def add(start, length, voice):
        first = int(start * RATE)
        for n in range(min(length, frames - first)):
            out[first + n] += voice(n / RATE)

    def kick(t):
        return 0.9 * math.exp(-t * 18.0) * math.sin(2.0 * math.pi * (50.0 * t + 60.0 * (1.0 - math.exp(-t * 30.0)) / 30.0))

    snare_noise = [rng.uniform(-1.0, 1.0) for _ in range(int(0.2 * RATE))]
    hat_noise = [rng.uniform(-1.0, 1.0) for _ in range(int(0.05 * RATE))]

    def snare(t):
        n = snare_noise[min(int(t * RATE), len(snare_noise) - 1)]
        return math.exp(-t * 25.0) * (0.35 * n + 0.3 * math.sin(2.0 * math.pi * 190.0 * t))

    def hat(t):
        return 0.15 * math.exp(-t * 90.0) * hat_noise[min(int(t * RATE), len(hat_noise) - 1)]

    step = 0
    while step * beat / 2.0 < SECONDS:
        start = step * beat / 2.0
        if step % 2 == 0:
            add(start, int(0.35 * RATE), kick)
            if (step // 2) % 2 == 1:
                add(start, int(0.2 * RATE), snare)
        add(start, int(0.05 * RATE), hat)
        step += 1
    return [max(-0.98, min(0.98, x)) for x in out]


def sine(frames, frequency, gain):
    return [gain * math.sin(2.0 * math.pi * frequency * i / RATE) for i in range(frames)]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-test-fixtures.py OUTPUT_DIR")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)

    # About -20 dBFS RMS: well above any gate, far below clipping.
    rng = random.Random(1)
    write_wav(os.path.join(folder, "pink-noise-5s-stereo.wav"),
              [normalise_rms(pink_noise(rng, FRAMES), -20.0) for _ in range(2)])

    rng = random.Random(2)
    left = drum_loop(rng, FRAMES)
    right = [0.8 * x for x in left]
    write_wav(os.path.join(folder, "drum-loop-130bpm-stereo.wav"), [left, right])
    rng = random.Random(3)
    write_wav(os.path.join(folder, "drum-loop-130bpm-mono.wav"), [drum_loop(rng, FRAMES)])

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
