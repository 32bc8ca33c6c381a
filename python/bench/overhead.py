#!/usr/bin/python3
"""The cost of korvex.align against the program for the same search.

Runs the program (a whole process: reading, search, final files) and, in
this process, Network() of both files + align() + write_outputs(), R times
each, alternately, with the same options and seed, and prints the median
wall times and their ratio, and the median CPU times (less sensitive to
other work on a shared machine). Both searches give the same files (checked).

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
import resource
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
    program_cpu, module_cpu = [], []
    for run in range(a.runs):
        prefix = os.path.join(work, "prog%d" % run)
        start = time.monotonic()
        child = subprocess.Popen([a.korvex, "-G", a.first, "-H", a.second, "-o", prefix] + flags,
                                 stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        program.append(time.monotonic() - start)
        program_cpu.append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit("the program failed")

        before = resource.getrusage(resource.RUSAGE_SELF)
        start = time.monotonic()
        g, h = korvex.Network(a.first), korvex.Network(a.second)
        result = korvex.align(g, h, **options)
        result.write_outputs(os.path.join(work, "py%d" % run))
        module.append(time.monotonic() - start)
        after = resource.getrusage(resource.RUSAGE_SELF)
        module_cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        for suffix in ("_final_alignment.txt", "_final_visualize.sif"):
            if not filecmp.cmp(prefix + suffix, os.path.join(work, "py%d" % run) + suffix,
                               shallow=False):
                sys.exit("the two searches differ: %s" % suffix)
        print("run %d: program %.3f s (CPU %.3f s), align %.3f s (CPU %.3f s)"
              % (run + 1, program[-1], program_cpu[-1], module[-1], module_cpu[-1]),
              file=sys.stderr, flush=True)
    p, m = statistics.median(program), statistics.median(module)
    ratios = [y / x for x, y in zip(program, module)]
    print("median of %d: program %.3f s, align %.3f s, ratio of the medians %.4f (%+.1f %%)"
          % (a.runs, p, m, m / p, 100 * (m / p - 1)), file=sys.stderr)
    print("per run, align / program: %s; median %.4f"
          % (" ".join("%.3f" % r for r in ratios), statistics.median(ratios)), file=sys.stderr)
    pc, mc = statistics.median(program_cpu), statistics.median(module_cpu)
    print("CPU time, median of %d: program %.3f s, align %.3f s, ratio %.4f (%+.1f %%)"
          % (a.runs, pc, mc, mc / pc, 100 * (mc / pc - 1)), file=sys.stderr)


if __name__ == "__main__":
    main()
