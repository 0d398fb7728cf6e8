#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Side-by-side measurements of cmxtool's threads and start-up, each pair
run in the same run, turn about, so that the machine's load weighs on both
alike. Prints medians, their ratios and the load average beside each.

  bench/threads_side_by_side.py [-b BUILD] [--old OLD_BUILD] [-r ROUNDS]
                                [-j N] [SECTION...]

SECTION is any of:
  export   export of a 400-star page at 1000 px and of a 100,000-star page
           at 8000 px, -j 1 against the default (every core) (and against
           OLD_BUILD's default when given), with the
           speed-up and the share left serial it implies, the share of -j 1
           that the start and the load take (info of the same page), and the
           speed-up the default's CPU would give on idle cores
  render   render (the module's bitmap) of the 100,000-star page at 4000 px,
           -j 1 against the default
  start    cmxtool --version and dump of the 400-star page: page faults and
           time of this build against OLD_BUILD (an earlier tree's build
           folder, its bin/cmxtool is run)
  dump     dump of a 1,000,000-star page against info of the same page
  convert  convert -j 1 against -j N (default: the cores) on 300 star files
           and on 300 small files (the samples and test drawings cycled),
           each run into an empty folder: wall time, speed-up, CPU per file
Without SECTION: all of them (start only with --old). Every pair of outputs
is compared byte for byte as well.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Run:
    """One run of a program: wall seconds, CPU seconds (user + system of the
    process and its threads), peak resident KiB, minor + major page faults."""

    def __init__(self, argv, env=None):
        start = time.monotonic()
        with open(os.devnull, "wb") as null:
            process = subprocess.Popen(argv, stdout=null, stderr=subprocess.PIPE, env=env)
            _, status, usage = os.wait4(process.pid, 0)
            err = process.stderr.read().decode(errors="replace")
            process.stderr.close()
        self.wall = time.monotonic() - start
        self.cpu = usage.ru_utime + usage.ru_stime
        self.peak_kib = usage.ru_maxrss
        self.faults = usage.ru_minflt + usage.ru_majflt
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{' '.join(argv)}: status {code}\n{err}")


class FreshFolder:
    """A convert command whose output folder, `-o FOLDER`, is made afresh
    for every run: the previous run's is removed first, outside the timing."""

    def __init__(self, argv, folder):
        self.argv = argv
        self.folder = folder


def load():
    return os.getloadavg()[0]


def turn_about(named, rounds):
    """Runs each (name, argv) once a round, in alternating order; the runs by
    name, and the load averages seen from first to last."""
    runs = {name: [] for name, _ in named}
    loads = [load()]
    for r in range(rounds):
        order = named if r % 2 == 0 else list(reversed(named))
        for name, argv in order:
            if isinstance(argv, FreshFolder):
                shutil.rmtree(argv.folder, ignore_errors=True)
                argv = argv.argv + ["-o", argv.folder]
            runs[name].append(Run(argv))
        loads.append(load())
    return runs, loads


def med(runs, field):
    return statistics.median(getattr(run, field) for run in runs)


def load_text(loads):
    return f"load {min(loads):.0f}-{max(loads):.0f} on {os.cpu_count()} cores"


def same_files(a, b):
    if os.path.isdir(a):
        names = sorted(os.listdir(a))
        if names != sorted(os.listdir(b)):
            return False
        return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in names)
    return filecmp.cmp(a, b, shallow=False)


def stars(build, scratch, count):
    path = os.path.join(scratch, f"stars{count}.cmx")
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "bin", "make_drawings"), path, str(count)], check=True)
    return path


def export_section(args, scratch):
    tool = os.path.join(args.build, "bin", "cmxtool")
    print("export, -j 1 against the default (every core)")
    for count, width, rounds in ((400, 1000, args.rounds * 3), (100000, 8000, args.rounds)):
        drawing = stars(args.build, scratch, count)
        outs = {j: os.path.join(scratch, f"export-{count}-{j}.png") for j in ("1", "default")}
        named = []
        for j, out in outs.items():
            argv = [tool, "export", drawing, "-w", str(width), "-b", "white", "-o", out]
            named.append((j, argv + (["-j", "1"] if j == "1" else [])))
        # What every export does on one thread before it paints: the start
        # and the drawing's load, which `info` does and nothing more.
        named.append(("load", [tool, "info", drawing, "-w", str(width)]))
        if args.old:
            earlier = os.path.join(scratch, f"export-{count}-earlier.png")
            named.append(("earlier", [os.path.join(args.old, "bin", "cmxtool"), "export", drawing, "-w", str(width),
                                      "-b", "white", "-o", earlier]))
        runs, loads = turn_about(named, rounds)
        one, every = med(runs["1"], "wall"), med(runs["default"], "wall")
        n = os.cpu_count()
        speedup = one / every
        # Amdahl: every/one = s + (1 - s) / n
        serial = (every / one - 1 / n) / (1 - 1 / n)
        cpu_one, cpu_every = med(runs["1"], "cpu"), med(runs["default"], "cpu")
        print(f"  {count} stars at {width} px: -j 1 {one:.3f} s, default {every:.3f} s, "
              f"{speedup:.2f}x, serial share {serial:.2f}; start and load {med(runs['load'], 'wall') / one:.3f} "
              f"of -j 1; peak {med(runs['1'], 'peak_kib') / 1024:.0f} "
              f"and {med(runs['default'], 'peak_kib') / 1024:.0f} MiB; CPU {cpu_every / cpu_one:.2f} of -j 1 "
              f"(at that CPU on {n} free cores: {one / (med(runs['load'], 'wall') + (cpu_every - med(runs['load'], 'cpu')) / n):.1f}x); "
              f"same bytes: {same_files(outs['1'], outs['default'])}; {load_text(loads)}; median of {rounds}")
        if args.old:
            print(f"    the earlier build's default: {med(runs['earlier'], 'wall'):.3f} s, this build "
                  f"{med(runs['earlier'], 'wall') / every:.2f}x faster")


def render_section(args, scratch):
    tool = os.path.join(args.build, "bin", "cmxtool")
    print("render, -j 1 against the default (every core)")
    drawing = stars(args.build, scratch, 100000)
    outs = {j: os.path.join(scratch, f"render-{j}.png") for j in ("1", "default")}
    named = [(j, [tool, "render", drawing, "-w", "4000", "-o", out] + (["-j", "1"] if j == "1" else []))
             for j, out in outs.items()]
    runs, loads = turn_about(named, args.rounds)
    one, every = med(runs["1"], "wall"), med(runs["default"], "wall")
    print(f"  100000 stars at 4000 px: -j 1 {one:.3f} s, default {every:.3f} s, {one / every:.2f}x; CPU "
          f"{med(runs['default'], 'cpu') / med(runs['1'], 'cpu'):.2f} of -j 1; same bytes: "
          f"{same_files(outs['1'], outs['default'])}; {load_text(loads)}; median of {args.rounds}")


def start_section(args, scratch):
    if not args.old:
        print("start: give the earlier build with --old")
        return
    drawing = stars(args.build, scratch, 400)
    tools = {"earlier": os.path.join(args.old, "bin", "cmxtool"), "now": os.path.join(args.build, "bin", "cmxtool")}
    print("start-up and dump, this build against the earlier one")
    for what, tail, rounds in (("--version", ["--version"], args.rounds * 7), ("dump of 400 stars", ["dump", drawing],
                                                                                 args.rounds * 5)):
        runs, loads = turn_about([(name, [tool] + tail) for name, tool in tools.items()], rounds)
        e, n = runs["earlier"], runs["now"]
        print(f"  {what}: page faults {med(e, 'faults'):.0f} -> {med(n, 'faults'):.0f} "
              f"({med(n, 'faults') / med(e, 'faults'):.2f}), time {med(e, 'wall') * 1000:.1f} -> "
              f"{med(n, 'wall') * 1000:.1f} ms ({med(n, 'wall') / med(e, 'wall'):.2f}), "
              f"{med(e, 'wall') / med(n, 'wall'):.2f}x faster; {load_text(loads)}; median of {rounds}")
    out = {name: os.path.join(scratch, f"dump-{name}.json") for name in tools}
    for name, tool in tools.items():
        with open(out[name], "wb") as f:
            subprocess.run([tool, "dump", drawing], stdout=f, check=True)
    # An earlier tree's document may lack fields added since.
    print(f"  the two dumps are the same bytes: {same_files(out['earlier'], out['now'])}")


def dump_section(args, scratch):
    tool = os.path.join(args.build, "bin", "cmxtool")
    drawing = stars(args.build, scratch, 1000000)
    print("dump of a 1,000,000-star page against info of it (the start and the load)")
    runs, loads = turn_about([("dump", [tool, "dump", drawing]), ("info", [tool, "info", drawing])], args.rounds)
    print(f"  dump {med(runs['dump'], 'wall'):.2f} s, info {med(runs['info'], 'wall'):.2f} s: dump takes "
          f"{med(runs['dump'], 'wall') / med(runs['info'], 'wall'):.2f} of info's time; {load_text(loads)}; "
          f"median of {args.rounds}")


def convert_sets(args, scratch):
    star_dir = os.path.join(scratch, "convert-stars")
    mixed_dir = os.path.join(scratch, "convert-mixed")
    if not os.path.isdir(star_dir):
        os.makedirs(star_dir)
        drawing = stars(args.build, scratch, 400)
        for i in range(300):
            shutil.copyfile(drawing, os.path.join(star_dir, f"stars{i:03}.cmx"))
    if not os.path.isdir(mixed_dir):
        os.makedirs(mixed_dir)
        small = []
        for folder in ("samples", os.path.join("tests", "data")):
            small += sorted(os.path.join(ROOT, folder, n) for n in os.listdir(os.path.join(ROOT, folder))
                            if n.endswith(".cmx"))
        for i in range(300):
            source = small[i % len(small)]
            shutil.copyfile(source, os.path.join(mixed_dir, f"{i:03}-{os.path.basename(source)}"))
    return (("300 star files", star_dir), ("300 small files", mixed_dir))


def convert_section(args, scratch):
    tool = os.path.join(args.build, "bin", "cmxtool")
    jobs = str(args.jobs)
    print(f"convert -j 1 against -j {jobs}, PNG 1000 px wide on white")
    for name, folder in convert_sets(args, scratch):
        outs = {j: os.path.join(scratch, f"out-{os.path.basename(folder)}-{j}") for j in ("1", jobs)}
        # Each run writes into a folder of its own that does not exist yet
        # (replacing a previous run's files costs the same at any -j, and
        # is not what is measured); the last one of each is kept to compare.
        named = [(j, FreshFolder([tool, "convert", folder, "-w", "1000", "-b", "white", "-q", "-j", j], out))
                 for j, out in outs.items()]
        runs, loads = turn_about(named, args.rounds)
        one, many = runs["1"], runs[jobs]
        files = len(os.listdir(folder))
        print(f"  {name}: -j 1 {med(one, 'wall'):.2f} s, -j {jobs} {med(many, 'wall'):.2f} s, "
              f"{med(one, 'wall') / med(many, 'wall'):.2f}x; CPU per file {med(one, 'cpu') / files * 1000:.1f} and "
              f"{med(many, 'cpu') / files * 1000:.1f} ms ({med(many, 'cpu') / med(one, 'cpu'):.2f}); peak "
              f"{med(one, 'peak_kib') / 1024:.0f} and {med(many, 'peak_kib') / 1024:.0f} MiB; same bytes: "
              f"{same_files(outs['1'], outs[jobs])}; {load_text(loads)}; median of {args.rounds}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-b", "--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--old", help="the build folder of an earlier tree")
    parser.add_argument("-r", "--rounds", type=int, default=3)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--scratch", help="a folder for the drawings and outputs (default: a temporary one)")
    parser.add_argument("sections", nargs="*", choices=[[], "export", "render", "start", "dump", "convert"],
                        default=[])
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.old:
        args.old = os.path.abspath(args.old)
    sections = args.sections or ["export", "render", "start", "dump", "convert"]
    scratch = args.scratch or tempfile.mkdtemp(prefix="cmx-threads-")
    os.makedirs(scratch, exist_ok=True)
    try:
        for section in sections:
            {"export": export_section, "render": render_section, "start": start_section, "dump": dump_section,
             "convert": convert_section}[section](args, scratch)
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
