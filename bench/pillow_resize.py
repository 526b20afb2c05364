#!/usr/bin/python3
"""Reference resampling for the preview benchmarks: Pillow's Lanczos on RGBA.

usage: pillow_resize.py INPUT OUTPUT WIDTH HEIGHT RUNS
Writes the resized image to OUTPUT (PNG) and prints, in seconds, the time of
Image.open(...).convert("RGBA") and then each resize's time.
"""
import sys
import time

from PIL import Image

src, dst, width, height, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
start = time.perf_counter()
image = Image.open(src).convert("RGBA")
times = [time.perf_counter() - start]
for _ in range(runs):
    start = time.perf_counter()
    out = image.resize((width, height), Image.LANCZOS)
    times.append(time.perf_counter() - start)
out.save(dst)
print(" ".join(f"{t:.4f}" for t in times))
