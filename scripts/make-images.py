#!/usr/bin/python3
"""Draws the product icons, the editor textures and the two format-logo placeholders.

Deterministic: fixed seeds, no fonts, no input files. Needs python3-pil and python3-numpy.
Usage: scripts/make-images.py [resources-dir]
"""
import os
import sys

import numpy as np
from PIL import Image, ImageDraw

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")

SOURCE = (61, 104, 130)
NORMAL = (241, 241, 241)
TARGET = (114, 137, 151)
OUTPUT = (74, 79, 84)


def icon(size, border):
    """Rounded square with level bars rising into a target band."""
    s = 4  # supersampling for smooth edges
    n = size * s
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    inset = n // 16 if border else 0
    d.rounded_rectangle([inset, inset, n - 1 - inset, n - 1 - inset], radius=n // 6, fill=OUTPUT + (255,))
    if border:
        d.rounded_rectangle([inset, inset, n - 1 - inset, n - 1 - inset], radius=n // 6,
                            outline=TARGET + (255,), width=max(s, n // 48))
    band_top, band_bottom = int(n * 0.30), int(n * 0.45)
    d.rectangle([inset + n // 10, band_top, n - inset - n // 10, band_bottom], fill=TARGET + (255,))
    heights = [0.35, 0.55, 0.42, 0.62, 0.58, 0.60, 0.47, 0.61]
    left, right = inset + n // 8, n - inset - n // 8
    w = (right - left) / len(heights)
    for i, h in enumerate(heights):
        x0 = int(left + i * w + w * 0.15)
        x1 = int(left + (i + 1) * w - w * 0.15)
        top = int(n * (0.85 - h))
        colour = NORMAL if top <= band_bottom else SOURCE
        d.rectangle([x0, top, x1, int(n * 0.85)], fill=colour + (255,))
    return img.resize((size, size), Image.LANCZOS)


def texture(width, height, seed, base, grain, streak):
    """Brushed-metal style noise: fine grain plus horizontal streaks."""
    rng = np.random.default_rng(seed)
    noise = rng.normal(0.0, grain, (height, width))
    rows = rng.normal(0.0, streak, (height, 1))
    kernel = np.ones(9) / 9.0
    smooth = np.apply_along_axis(lambda r: np.convolve(r, kernel, mode="same"), 1, noise)
    value = np.clip(base + smooth + rows, 0, 255)
    tint = np.array([0.96, 0.99, 1.03])
    rgb = np.clip(value[..., None] * tint, 0, 255).astype(np.uint8)
    return Image.fromarray(rgb, "RGB")


def placeholder_logo():
    """Neutral stand-in for a format logo: a framed blank panel, no mark."""
    img = Image.new("RGB", (474, 443), (255, 255, 255))
    d = ImageDraw.Draw(img)
    d.rectangle([8, 8, 465, 434], outline=(0, 0, 0), width=6)
    d.rectangle([60, 60, 413, 383], outline=(128, 128, 128), width=3)
    d.line([60, 60, 413, 383], fill=(192, 192, 192), width=3)
    d.line([60, 383, 413, 60], fill=(192, 192, 192), width=3)
    return img


def save_png(img, name):
    img.save(os.path.join(out, name), "PNG", optimize=False, compress_level=9)


def save_jpg(img, name):
    img.save(os.path.join(out, name), "JPEG", quality=90, optimize=False, progressive=False)


for size in (48, 256, 512):
    save_png(icon(size, border=True), "zyv-%dx%d.png" % (size, size))
save_png(icon(1024, border=False), "zyv-1024x1024-no-border.png")

save_jpg(texture(256, 256, 1, 60, 6, 2), "meter.jpg")
save_jpg(texture(512, 512, 2, 70, 5, 3), "panel.jpg")
save_jpg(texture(512, 512, 3, 45, 4, 2), "background.jpg")
save_jpg(texture(1024, 512, 4, 85, 8, 4), "slider.jpg")

save_png(placeholder_logo(), "licensing_3.png")
save_png(placeholder_logo(), "ASIO-compatible-logo-Steinberg-TM-BW.png")
