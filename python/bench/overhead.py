#!/usr/bin/python3
"""The cost of korvex.align against the program for the same search.

Runs the program (a whole process: reading, search, final files) and, in
this process, Network() of both files + align() + write_outputs(), R times
each, alternately, with the same options and seed, and prints the median
wall times, their ratio and the median of the ratios of each run, and the
median CPU times. Both searches give the same files (checked).

    PYTHONPATH=build/python /usr/bin/python3 python/bench/overhead.py \\
        --korvex build/korvex FIRST SECOND [--runs 5] [--threads 8] [--plain]
        [--pinned 0-3,8-11]

With --pinned A,B the two run at the same time, one on the cores A and the
other on B (swapped every run), each with --threads threads: both then meet
the same other work of a shared machine, and the ratio of each pair is
the comparison.

Without --plain the options are the quality options without the annealing
(whose time budget would make the two runs' work differ): -m DS3 -p 100 -n 200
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
import threading
import tempfile
import time

import korvex


def parse_cores(text):
    """"0-3" or "5" as a set of core numbers."""
    first, _, last = text.partition("-")
    return set(range(int(first), int(last or first) + 1))


class Program:
    """The program running beside this process: a thread waits for it, so
    that its end is taken when it ends (align does not hold the
    interpreter)."""

    def __init__(self, command):
        self.start = time.monotonic()
        self.child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
        self.waiter = threading.Thread(target=self._wait)
        self.waiter.start()

    def _wait(self):
        _, self.status, usage = os.wait4(self.child.pid, 0)
        self.wall = time.monotonic() - self.start
        self.cpu = usage.ru_utime + usage.ru_stime

    def times(self):
        """(wall, CPU) seconds, once it has ended."""
        self.waiter.join()
        if self.status != 0:
            sys.exit("the program failed")
        return self.wall, self.cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--korvex", required=True, help="the program to compare with")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--pinned", metavar="CORES,CORES",
                        help="run the two at the same time, each on its own cores, e.g. "
                             "0-3,8-11 (swapped every run), so that both meet the same other "
                             "work of a shared machine")
    a = parser.parse_args()
    pinned = None
    if a.pinned:
        sets = [parse_cores(x) for x in a.pinned.split(",")]
        if len(sets) != 2 or sets[0] & sets[1]:
            sys.exit("--pinned takes two disjoint core ranges, e.g. 0-3,8-11")
        pinned = sets

    options = dict(measure="DS3", population=100, generations=200, threads=a.threads, seed=1)
    flags = ["-m", "DS3", "-p", "100", "-n", "200", "-t", str(a.threads), "--seed", "1"]
    if not a.plain:
        options.update(signatures=True, alpha=0.5, init=50, polish=True, polish_every=50)
        flags += ["--signatures", "-a", "0.5", "--init", "50", "--polish", "--polish-every", "50"]

    work = tempfile.mkdtemp(prefix="kx-overhead-")
    program, module = [], []
    program_cpu, module_cpu = [], []
    everywhere = os.sched_getaffinity(0)
    for run in range(a.runs):
        prefix = os.path.join(work, "prog%d" % run)
        mine, theirs = (pinned[run % 2], pinned[1 - run % 2]) if pinned else (None, None)
        command = [a.korvex, "-G", a.first, "-H", a.second, "-o", prefix] + flags
        if theirs:
            command = ["taskset", "-c", ",".join(map(str, sorted(theirs)))] + command
        child = Program(command)
        if not pinned:
            wall, cpu = child.times()
            program.append(wall)
            program_cpu.append(cpu)

        # The search's workers are started by this thread, so they inherit
        # its cores.
        if mine:
            os.sched_setaffinity(0, mine)
        before = resource.getrusage(resource.RUSAGE_SELF)
        start_here = time.monotonic()
        g, h = korvex.Network(a.first), korvex.Network(a.second)
        result = korvex.align(g, h, **options)
        result.write_outputs(os.path.join(work, "py%d" % run))
        module.append(time.monotonic() - start_here)
        after = resource.getrusage(resource.RUSAGE_SELF)
        module_cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
        os.sched_setaffinity(0, everywhere)
        if pinned:
            wall, cpu = child.times()
            program.append(wall)
            program_cpu.append(cpu)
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
