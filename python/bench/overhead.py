#!/usr/bin/python3
"""The cost of korvex.align against the program for the same search.

Runs the program (a whole process: reading, search, final files) and, in
this process, Network() of both files + align() + write_outputs(), R times
each, alternately, with the same options and seed, and prints the median
wall times and their ratio. Both searches give the same files (checked).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/overhead.py \\
        --korvex build/korvex FIRST SECOND [--runs 5] [--threads 8] [--plain]

Without --plain the options are the recommended line: -m DS3 -p 100 -n 200
-t T --signatures -a 0.5 --init 50 --polish --polish-every 50 --seed 1;
with --plain: -m DS3 -p 100 -n 200 -t T --seed 1. Its report goes to standard
error (write_outputs, like the program, prints the final statistics).
"""

import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

import korvex


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--korvex", required=True, help="the program to compare with")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--plain", action="store_true")
    a = parser.parse_args()

    options = dict(measure="DS3", population=100, generations=200, threads=a.threads, seed=1)
    flags = ["-m", "DS3", "-p", "100", "-n", "200", "-t", str(a.threads), "--seed", "1"]
    if not a.plain:
        options.update(signatures=True, alpha=0.5, init=50, polish=True, polish_every=50)
        flags += ["--signatures", "-a", "0.5", "--init", "50", "--polish", "--polish-every", "50"]

    work = tempfile.mkdtemp(prefix="kx-overhead-")
    program, module = [], []
    for run in range(a.runs):
        prefix = os.path.join(work, "prog%d" % run)
        start = time.monotonic()
        subprocess.run([a.korvex, "-G", a.first, "-H", a.second, "-o", prefix] + flags,
                       check=True, stdout=subprocess.DEVNULL)
        program.append(time.monotonic() - start)

        start = time.monotonic()
        g, h = korvex.Network(a.first), korvex.Network(a.second)
        result = korvex.align(g, h, **options)
        result.write_outputs(os.path.join(work, "py%d" % run))
        module.append(time.monotonic() - start)
        for suffix in ("_final_alignment.txt", "_final_visualize.sif"):
            if not filecmp.cmp(prefix + suffix, os.path.join(work, "py%d" % run) + suffix,
                               shallow=False):
                sys.exit("the two searches differ: %s" % suffix)
        print("run %d: program %.3f s, align %.3f s" % (run + 1, program[-1], module[-1]),
              file=sys.stderr, flush=True)
    p, m = statistics.median(program), statistics.median(module)
    ratios = [y / x for x, y in zip(program, module)]
    print("median of %d: program %.3f s, align %.3f s, ratio of the medians %.4f (%+.1f %%)"
          % (a.runs, p, m, m / p, 100 * (m / p - 1)), file=sys.stderr)
    print("per run, align / program: %s; median %.4f"
          % (" ".join("%.3f" % r for r in ratios), statistics.median(ratios)), file=sys.stderr)


if __name__ == "__main__":
    main()
