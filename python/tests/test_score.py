"""korvex.score against the program's statistics of the same alignment (a
population of one read from it, no generation), for every measure, with
and without node similarity, in both roles of the networks."""

import json
import random

import numpy as np
import pandas as pd
import pytest

import korvex
from conftest import FIRST, SECOND, SIMILARITY, TRUTH, read_pairs, read_stats, run_program


def write_lines(path, lines):
    path.write_text("".join(line + "\n" for line in lines))
    return str(path)


@pytest.fixture(scope="module")
def pairs(tmp_path_factory):
    """Network pairs with an alignment (and node similarity) of each, as files."""
    d = tmp_path_factory.mktemp("pairs")
    rng = random.Random(5)
    # The second network without the contacts of ten vertices: it has fewer
    # vertices, so it becomes the domain (the roles swap).
    dropped = {"w%d" % k for k in range(10)}
    lines = [l for l in open(SECOND).read().splitlines()
             if not (set(l.split()[2:4]) & dropped) or l.startswith("#")]
    small = write_lines(d / "small.txt", lines)
    truth = read_pairs(TRUTH)
    small_truth = write_lines(d / "small_truth.txt",
                              ["%s %s" % p for p in truth if p[1] not in dropped])
    small_sim = write_lines(d / "small_sim.txt",
                            [l for l in open(SIMILARITY).read().splitlines()
                             if l.split()[1] not in dropped])
    # The first network against itself, lines shuffled: shared names, so
    # node correctness counts; half of the vertices mapped onto others.
    own = open(FIRST).read().splitlines()[1:]
    rng.shuffle(own)
    same = write_lines(d / "same.txt", own)
    names = [p[0] for p in truth]
    images = names[:40] + rng.sample(names[40:], 40)
    mixed = write_lines(d / "mixed.txt", ["%s %s" % p for p in zip(names, images)])
    return {
        "example": (FIRST, SECOND, TRUTH, SIMILARITY),
        "swapped": (FIRST, small, small_truth, small_sim),
        "same names": (FIRST, same, mixed, None),
    }


CASES = [(pair, measure, sim) for pair in ("example", "swapped", "same names")
         for measure in ("EC", "ICS", "S3", "DS3") for sim in (False, True)
         if not (sim and pair == "same names")]


def program_stats(tmp_path, g, h, alignment, measure, similarity):
    # Names in a population file are relative to its directory.
    (tmp_path / "aligned.txt").write_text(open(alignment).read())
    (tmp_path / "pop.txt").write_text("aligned.txt\n")
    args = ["-G", g, "-H", h, "-o", tmp_path / "o", "-m", measure, "-p", 1, "-e", 1, "-n", 0,
            "-i", tmp_path / "pop.txt"]
    if similarity:
        args += ["-d", similarity, "-a", 0.5]
    run_program(args, tmp_path)
    with open(tmp_path / "o_run.json") as f:
        best = json.load(f)["best_scores"][0]
    return read_stats(tmp_path / "o_final_stats.txt"), best


@pytest.mark.parametrize("pair,measure,sim", CASES)
def test_score_is_the_program_statistics(tmp_path, pairs, pair, measure, sim):
    g, h, alignment, similarity = pairs[pair]
    similarity = similarity if sim else None
    alpha = 0.5 if sim else 1.0
    stats, best = program_stats(tmp_path, g, h, alignment, measure, similarity)
    got = korvex.score(g, h, alignment, measure=measure, node_similarity=similarity, alpha=alpha)
    assert {k: "%f" % v for k, v in got.items()} == {k: v for k, v in stats.items()
                                                    if k in got}
    # The run record keeps the score to the last bit of single precision.
    assert np.float32(got["score"]) == np.float32(best)
    if pair == "same names":
        assert 0.5 <= got["node_correctness"] < 1.0

    # The same alignment and similarity given in memory score the same.
    mapping = dict(read_pairs(alignment))
    frame = pd.DataFrame(list(mapping.items()), columns=["g", "h"])
    triples = None
    if similarity:
        triples = pd.read_csv(similarity, sep=" ", header=None, names=["g", "h", "s"])
    for given in (mapping, frame, list(mapping.items())):
        assert korvex.score(korvex.Network(g), korvex.Network(h), given, measure=measure,
                            node_similarity=triples, alpha=alpha) == got


ERRORS = [
    (dict(alignment={"v53": "w29"}),
     "Error in alignment: 1 pairs given for the 80 vertices of the -G network; each needs "
     "exactly one."),
    (dict(alignment="TRUTH_WITH_UNKNOWN"),
     "Error in alignment file: PATH. Unknown vertex names: zz or w29."),
    (dict(alignment="DICT_WITH_UNKNOWN"),
     "Error in alignment, pair 1. Unknown vertex names: zz or w29."),
    (dict(alignment="DICT_TWICE"),
     "Error in alignment, pair 2. Vertex w29 of the -H network is aligned more than once."),
    (dict(measure="ds3"), "Unknown measure: ds3"),
    (dict(alpha=1.5), "edge-node weight value, alpha, needs to be between 0 and 1"),
    (dict(alpha=0.5), "Node comparison data file needs to be specified using the -d option"),
    (dict(node_similarity=[("v53", "w29", -1.0)]),
     "Disallowed negative number in node similarity, triple 1: -1"),
    (dict(node_similarity=[("v53", "q7", 1.0)]),
     'Unknown vertex name in node similarity, triple 1: vertex "q7" is not in the second '
     'network (-H)'),
    (dict(node_similarity="BAD_SIMILARITY"),
     'Unknown vertex name in matrix file (line = 1): PATH: vertex "q7" is not in the second '
     'network (-H)'),
]


@pytest.mark.parametrize("change,message", ERRORS)
def test_scoring_errors_raise_value_error(tmp_path, change, message):
    truth = read_pairs(TRUTH)
    path = tmp_path / "given.txt"
    given = {
        "TRUTH_WITH_UNKNOWN": lambda: write_lines(path, ["zz w29"] + ["%s %s" % p for p in truth]),
        "DICT_WITH_UNKNOWN": lambda: dict([("zz", "w29")] + truth[1:]),
        "DICT_TWICE": lambda: [truth[0], ("v48", "w29")] + truth[2:],
        "BAD_SIMILARITY": lambda: write_lines(path, ["v53 q7 1.0"]),
    }
    args = dict(alignment=TRUTH)
    args.update({k: given[v]() if isinstance(v, str) and v in given else v
                 for k, v in change.items()})
    with pytest.raises(ValueError) as raised:
        korvex.score(FIRST, SECOND, **args)
    assert str(raised.value) == message.replace("PATH", str(path))
