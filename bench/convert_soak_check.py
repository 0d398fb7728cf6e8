#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks one run of `cmxtool convert` for bench/convert_soak.sh.

    convert_soak_check.py MANIFEST INPUT_FOLDER OUTPUT_FOLDER STDERR STATUS [JOBS]

MANIFEST lists the inputs, one a line: NAME KIND, where KIND is "good" (a
drawing that converts when memory allows), "broken" (must fail) or
"notcmx" (must fail saying "not a CMX file"). The run passes when:

- the exit status is 0 (every file converted) or 1 (some named), never a
  signal, never 3 (kernel blocks still held);
- every input either has its output, a whole and valid PNG (every chunk's
  CRC, IHDR first, IEND last, the image data inflating to exactly the rows
  its header says), or is named on a line of its own with a reason, and
  never both;
- a good file that failed failed for memory, a broken one never converted,
  a file that is not CMX said so;
- the output folder holds nothing else (no temporary file, no part of an
  output);
- the last line's totals agree with the files;
- no "stack smashing", no "terminate called", no abort.

Prints one line of tab-separated figures (converted, failed, problems,
reasons) and, after it, each problem found on a line of its own. The exit
status is 0 when the run passed, 1 otherwise.
"""
import collections
import os
import re
import struct
import sys
import zlib
from concurrent.futures import ProcessPoolExecutor

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
MEMORY_REASONS = ("out of memory", "picture too large", "memory budget")


def png_problem(path):
    """None when the file is a whole, valid PNG; else what is wrong."""
    try:
        with open(path, "rb") as f:
            if f.read(8) != PNG_SIGNATURE:
                return "no PNG signature"
            inflater = zlib.decompressobj()
            inflated = 0
            header = None
            chunks = 0
            while True:
                head = f.read(8)
                if len(head) < 8:
                    return "cut short (no IEND)"
                length, kind = struct.unpack(">I4s", head)
                data = f.read(length)
                crc = f.read(4)
                if len(data) < length or len(crc) < 4:
                    return "cut short in chunk %r" % kind
                if zlib.crc32(kind + data) & 0xFFFFFFFF != struct.unpack(">I", crc)[0]:
                    return "bad CRC in chunk %r" % kind
                chunks += 1
                if chunks == 1 and kind != b"IHDR":
                    return "first chunk is %r" % kind
                if kind == b"IHDR":
                    width, height, depth, colour = struct.unpack(">IIBB", data[:10])
                    if colour not in CHANNELS or width == 0 or height == 0:
                        return "bad header"
                    header = (width, height, depth, colour)
                elif kind == b"IDAT":
                    # Inflated in pieces, so a picture of gigabytes is
                    # checked in little memory.
                    piece = inflater.decompress(data, 1 << 20)
                    while True:
                        inflated += len(piece)
                        if not inflater.unconsumed_tail:
                            break
                        piece = inflater.decompress(inflater.unconsumed_tail, 1 << 20)
                elif kind == b"IEND":
                    if f.read(1):
                        return "bytes after IEND"
                    break
            width, height, depth, colour = header
            rest = inflater.flush()
            inflated += len(rest)
            if not inflater.eof:
                return "image data not ended"
            row = 1 + (width * CHANNELS[colour] * depth + 7) // 8
            if inflated != row * height:
                return "image data of %d bytes, %d expected" % (inflated, row * height)
    except (OSError, zlib.error, struct.error, TypeError) as e:
        return "unreadable: %s" % e
    return None


def main():
    manifest, in_folder, out_folder, err_path, status = sys.argv[1:6]
    jobs = int(sys.argv[6]) if len(sys.argv) > 6 else 4
    status = int(status)
    kinds = {}
    with open(manifest) as f:
        for line in f:
            name, kind = line.split()
            kinds[name] = kind
    with open(err_path, "rb") as f:
        err = f.read().decode("utf-8", "replace")
    lines = err.splitlines()

    problems = []
    if status not in (0, 1):
        problems.append("exit status %d" % status)
    for bad in ("stack smashing", "terminate called", "Aborted", "Segmentation", "blocks of the kernel library"):
        if bad in err:
            problems.append("said %r" % bad)

    # Each file named with a reason, on a line of its own.
    prefix = "cmxtool: " + in_folder.rstrip("/") + "/"
    named = collections.defaultdict(list)
    for line in lines:
        if not line.startswith(prefix):
            continue
        rest = line[len(prefix):]
        name, sep, reason = rest.partition(".cmx: ")
        if sep and name + ".cmx" in kinds:
            named[name + ".cmx"].append(reason)

    expected = {name[:-4] + ".png" for name in kinds}
    present = set(os.listdir(out_folder)) if os.path.isdir(out_folder) else set()
    for other in sorted(present - expected):
        problems.append("%s: left in the output folder" % other)

    checks = {}
    with ProcessPoolExecutor(max_workers=jobs) as pool:
        outputs = sorted(expected & present)
        for name, problem in zip(outputs, pool.map(png_problem, [os.path.join(out_folder, o) for o in outputs])):
            checks[name] = problem

    converted = failed = 0
    reasons = collections.Counter()
    for name, kind in sorted(kinds.items()):
        output = name[:-4] + ".png"
        has_output = output in present
        said = named.get(name, [])
        if has_output and checks[output] is not None:
            problems.append("%s: output not a valid PNG: %s" % (name, checks[output]))
        if has_output and said:
            problems.append("%s: converted and also named: %s" % (name, said[0]))
        if len(said) > 1:
            problems.append("%s: named %d times" % (name, len(said)))
        if not has_output and not said:
            problems.append("%s: neither converted nor named" % name)
        if has_output and not said:
            converted += 1
            if kind != "good":
                problems.append("%s: a %s file converted" % (name, kind))
        if said:
            failed += 1
            reason = said[0]
            reasons[re.sub(r"\(\d+(×|x)\d+ needs \d+ MB", "(W×H needs N MB", reason)] += 1
            if kind == "good" and not any(r in reason for r in MEMORY_REASONS):
                problems.append("%s: a good file failed for another reason than memory: %s" % (name, reason))
            if kind == "notcmx" and "not a CMX file" not in reason:
                problems.append("%s: not a CMX file, but said: %s" % (name, reason))

    totals = "cmxtool: converted %d, failed %d" % (converted, failed)
    if not lines or lines[-1] != totals:
        problems.append("last line %r, expected %r" % (lines[-1] if lines else "", totals))
    if status == 0 and failed:
        problems.append("exit 0 with %d failed" % failed)
    if status == 1 and not failed:
        problems.append("exit 1 with nothing failed")

    shown = "; ".join("%s ×%d" % (r, n) for r, n in reasons.most_common())
    print("%d\t%d\t%d\t%s" % (converted, failed, len(problems), shown or "-"))
    for p in problems[:50]:
        print("  problem: " + p)
    if len(problems) > 50:
        print("  ... and %d more problems" % (len(problems) - 50))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
