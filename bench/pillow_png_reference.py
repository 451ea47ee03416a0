#!/usr/bin/python3
"""Reference PNG encoder for capture_bench: Pillow at compress_level=9.

Usage: pillow_png_reference.py REPEATS FILE...
Prints one JSON object per file: {"file", "width", "height", "bytes", "median_ms",
"median_cpu_ms"}. Each file is decoded once; only the encoding into memory is timed, in
wall time and in the thread's CPU time (the latter is steadier on a busy machine).
"""
import io
import json
import statistics
import sys
import time

from PIL import Image


def main() -> None:
    repeats = int(sys.argv[1])
    for path in sys.argv[2:]:
        with Image.open(path) as src:
            image = src.convert("RGB")
        image.load()
        times = []
        cpu_times = []
        size = 0
        for _ in range(repeats):
            out = io.BytesIO()
            start = time.perf_counter()
            cpu_start = time.thread_time()
            image.save(out, "PNG", compress_level=9)
            cpu_times.append((time.thread_time() - cpu_start) * 1000.0)
            times.append((time.perf_counter() - start) * 1000.0)
            size = out.tell()
        print(json.dumps({"file": path, "width": image.width, "height": image.height,
                          "bytes": size, "median_ms": statistics.median(times),
                          "median_cpu_ms": statistics.median(cpu_times)}), flush=True)


if __name__ == "__main__":
    main()
