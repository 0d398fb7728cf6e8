#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A poster: cmxtool export of a drawing as a PNG of SIDE x SIDE pixels
(default 60,000, wider than one Cairo surface), its time and peak memory,
and its first and last rows decoded back (the stream inflated as it comes,
nothing of it kept) and compared, averaged over blocks of FACTOR x FACTOR
pixels, with the same drawing exported at SIDE / FACTOR pixels, which one
surface holds. Prints the load average beside the figures.

  bench/poster.py [-b BUILD] [-s SIDE] [-f FACTOR] [-n ROWS] [-j N] [DRAWING]

DRAWING defaults to a page of 400 stars (bench/make_drawings); ROWS
(default 8) rows of the small picture are compared at each end.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def export(tool, drawing, width, out, jobs):
    argv = [tool, "export", drawing, "-w", str(width), "-H", str(width), "--stretch", "-b", "white", "-o", out]
    if jobs:
        argv += ["-j", str(jobs)]
    start = time.monotonic()
    process = subprocess.Popen(argv, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    err = process.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed:\n{err}")
    return time.monotonic() - start, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


class Rows:
    """The rows of an 8-bit RGB or RGBA PNG, inflated as they are read; only
    rows without a filter (what cmxdraw writes) are taken."""

    def __init__(self, path):
        self.file = open(path, "rb")
        if self.file.read(8) != b"\x89PNG\r\n\x1a\n":
            sys.exit(f"{path}: not a PNG")
        length, kind = struct.unpack(">I4s", self.file.read(8))
        header = self.file.read(length + 4)[:length]
        self.width, self.height, depth, colour = struct.unpack(">IIBB", header[:10])
        if depth != 8 or colour not in (2, 6):
            sys.exit(f"{path}: not 8-bit RGB or RGBA")
        self.channels = 3 if colour == 2 else 4
        self.row_bytes = 1 + self.width * self.channels
        self.inflate = zlib.decompressobj()
        self.pending = b""
        self.next = 0

    def _data(self):
        while True:
            length, kind = struct.unpack(">I4s", self.file.read(8))
            body = self.file.read(length)
            self.file.read(4)
            if kind == b"IDAT":
                return body
            if kind == b"IEND":
                return b""

    def _more(self):
        data = self._data()
        if not data:
            sys.exit("the PNG ends before its last row")
        self.pending += self.inflate.decompress(data)

    def row(self):
        """The next row as RGB bytes."""
        while len(self.pending) < self.row_bytes:
            self._more()
        row, self.pending = self.pending[: self.row_bytes], self.pending[self.row_bytes :]
        if row[0] != 0:
            sys.exit(f"row {self.next} has filter {row[0]}; only unfiltered rows are read here")
        self.next += 1
        pixels = row[1:]
        if self.channels == 4:
            pixels = bytes(b for i, b in enumerate(pixels) if i % 4 != 3)
        return pixels

    def skip_to(self, y):
        """Drops the rows before row y."""
        while self.next < y:
            have = min(len(self.pending) // self.row_bytes, y - self.next)
            self.pending = self.pending[have * self.row_bytes :]
            self.next += have
            if self.next < y:
                self._more()


def block_row(rows, factor, width):
    """One row of the small picture's width: the mean of FACTOR rows of the
    poster over blocks of FACTOR columns."""
    sums = [0] * (width * 3)
    for _ in range(factor):
        row = rows.row()
        for x in range(width):
            base = x * factor * 3
            for c in range(3):
                sums[x * 3 + c] += sum(row[base + c : base + factor * 3 : 3])
    return [s / (factor * factor) for s in sums]


def compare(a, b):
    diffs = [abs(x - y) for x, y in zip(a, b)]
    return sum(diffs) / len(diffs), max(diffs)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-b", "--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("-s", "--side", type=int, default=60000)
    parser.add_argument("-f", "--factor", type=int, default=10)
    parser.add_argument("-n", "--rows", type=int, default=8)
    parser.add_argument("-j", "--jobs", type=int, default=0)
    parser.add_argument("drawing", nargs="?")
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "bin", "cmxtool")
    scratch = tempfile.mkdtemp(prefix="cmx-poster-")
    made = None
    if not args.drawing:
        made = args.drawing = os.path.join(scratch, "stars.cmx")
        subprocess.run([os.path.join(os.path.abspath(args.build), "bin", "make_drawings"), made, "400"], check=True)
    poster = os.path.join(scratch, "poster.png")
    small = os.path.join(scratch, "small.png")
    try:
        load_before = os.getloadavg()[0]
        wall, peak, cpu = export(tool, args.drawing, args.side, poster, args.jobs)
        load_after = os.getloadavg()[0]
        size = os.path.getsize(poster)
        big = Rows(poster)
        print(f"poster {big.width} x {big.height} px, {size / 1e6:.0f} MB: {wall:.1f} s, CPU {cpu:.1f} s, "
              f"peak {peak:.0f} MiB (under 200: {peak < 200}); load {load_before:.0f}-{load_after:.0f} on "
              f"{os.cpu_count()} cores")
        export(tool, args.drawing, args.side // args.factor, small, args.jobs)
        little = Rows(small)
        f = args.factor
        width = min(little.width, big.width // f)
        n = min(args.rows, little.height // 2, big.height // f // 2)
        worst = 0.0
        for end, (small_first, big_first) in (("first", (0, 0)),
                                              ("last", (little.height - n, (big.height // f - n) * f))):
            little.skip_to(small_first)
            big.skip_to(big_first)
            means, ink = [], 0
            for _ in range(n):
                reference = list(little.row())[: width * 3]
                ink += sum(1 for x in range(width) if reference[x * 3 : x * 3 + 3] != [255, 255, 255])
                mean, top = compare(block_row(big, f, width), reference)
                means.append(mean)
                worst = max(worst, top)
            print(f"  {end} {n} rows of {little.width} px ({100 * ink / (n * width):.1f} % of them drawn on) against "
                  f"{n * f} poster rows in {f} x {f} blocks: mean difference {sum(means) / len(means):.2f} of 255 "
                  f"a channel, largest {worst:.0f}")
    finally:
        for path in (poster, small, made):
            if path and os.path.exists(path):
                os.remove(path)
        os.rmdir(scratch)


if __name__ == "__main__":
    main()
