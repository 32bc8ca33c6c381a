#!/usr/bin/python3
"""Aligns two contact networks from Python and plots the convergence.

Takes hospital ward and its perturbed copy from ../shared/data/temporal
beside the checkout when they are there (names kept, so the node correctness
is the share of vertices mapped onto their own name), otherwise the bundled
example pair (renamed vertices, so the known correct alignment gives the
share recovered). Prints the share for a plain search and for the
recommended options, plots the best score of every generation of both as a
PNG (matplotlib, Agg backend) and writes the program's final files.

    PYTHONPATH=build/python /usr/bin/python3 examples/align_with_python.py [OUT_DIR]
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import korvex  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "shared", "data", "temporal")


def the_pair():
    first = os.path.join(DATA, "sp_hospital_ward.txt")
    second = os.path.join(DATA, "derived", "sp_hospital_ward.perturbed.txt")
    if os.path.exists(first) and os.path.exists(second):
        return "hospital ward", first, second, None
    return ("the bundled example", os.path.join(HERE, "contacts.txt"),
            os.path.join(HERE, "contacts_perturbed.txt"),
            os.path.join(HERE, "truth_alignment.txt"))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "out"
    os.makedirs(out, exist_ok=True)
    label, first, second, truth = the_pair()
    G, H = korvex.Network(first), korvex.Network(second)
    print("%s: %r and %r" % (label, G, H))

    # A plain search, ended by the stopping rule, and the README's
    # recommended options; both seeded, and the annealing given a number of
    # moves in place of the rest of a minute, so that the runs repeat.
    runs = {
        "plain: -m DS3 -p 100": dict(measure="DS3", population=100, generations=2000),
        "recommended: --signatures --init 50 --polish --polish-every 50 --anneal": dict(
            measure="DS3", population=100, generations=200, signatures=True,
            init=50, polish=True, polish_every=50, anneal_moves=500000),
    }
    figure, axes = plt.subplots(figsize=(7, 4))
    for name, options in runs.items():
        result = korvex.align(G, H, threads=4, seed=1, truth=truth, **options)
        share = result.stats["node_correctness"] if truth is None else result.truth_correctness
        print("%s: node correctness %.4f, DS3 %.6f after %d generations (%s)"
              % (name, share, result.stats["DS3_score"], result.generations_run,
                 result.end_reason))
        axes.plot(range(len(result.best_scores)), result.best_scores, label=name)
    axes.set_xlabel("generation")
    axes.set_ylabel("best score")
    axes.set_title("korvex on %s" % label)
    axes.legend(fontsize="small")
    figure.tight_layout()
    png = os.path.join(out, "convergence.png")
    figure.savefig(png, dpi=100)
    result.write_outputs(os.path.join(out, "python_example"))
    print("convergence plotted in %s; the recommended run's files under %s"
          % (png, os.path.join(out, "python_example")))


if __name__ == "__main__":
    main()
