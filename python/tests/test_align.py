"""korvex.align: a seeded search returns what the program writes for the
same options; the search runs without the interpreter lock, reports its
progress, stops on Ctrl-C keeping the best alignment, and writes the
program's files only when asked."""

import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import korvex
from conftest import (FIRST, SECOND, SIMILARITY, TRUTH, read_pairs, read_stats, run_program,
                      temporal)

# The program's options and align's for the same search: (program
# arguments, align keywords). -f 0: the final files only.
SEARCHES = {
    "plain": (["-m", "DS3", "-p", 60, "-n", 100, "--seed", 7],
              dict(measure="DS3", population=60, generations=100, seed=7, threads=3)),
    "similarity, swapped roles": (
        ["-m", "S3", "-p", 50, "-n", 80, "-e", 0.2, "-d", "SWAPPED_SIMILARITY", "-a", 0.8,
         "--seed", 11, "-t", 4],
        dict(measure="S3", population=50, generations=80, elite=0.2,
             node_similarity="SWAPPED_SIMILARITY", alpha=0.8, seed=11, threads=2)),
    "a similarity file with seeded members and the polish": (
        ["-m", "DS3", "-p", 30, "-n", 40, "-d", "SWAPPED_SIMILARITY", "-a", 0.7, "--init", 10,
         "--polish", "--polish-every", 20, "--seed", 2, "-t", 2],
        dict(measure="DS3", population=30, generations=40, node_similarity="SWAPPED_SIMILARITY",
             alpha=0.7, init=10, polish=True, polish_every=20, seed=2, threads=3)),
    "quality options": (
        ["-m", "DS3", "-p", 40, "-n", 60, "--seed", 3, "-t", 3, "--signatures", "-a", 0.5,
         "--init", 20, "--polish", "--polish-every", 25, "--truth", TRUTH],
        dict(measure="DS3", population=40, generations=60, seed=3, threads=1, signatures=True,
             alpha=0.5, init=20, polish=True, polish_every=25, truth=TRUTH)),
    "annealing": (
        ["-m", "DS3", "-p", 30, "-n", 20, "--seed", 9, "-t", 3, "--signatures", "--init", 10,
         "--anneal-moves", 20000, "--chains", 4, "--polish"],
        dict(measure="DS3", population=30, generations=20, seed=9, threads=2, signatures=True,
             init=10, anneal_moves=20000, chains=4, polish=True)),
    "stopping rule": (
        ["-m", "EC", "-p", 30, "-n", 2000, "--patience", 40, "--tolerance", 0.01,
         "--seed", 5, "-e", 0],
        dict(measure="EC", population=30, generations=2000, patience=40, tolerance=0.01,
             seed=5, elite=0)),
}


@pytest.fixture(scope="module")
def swapped(tmp_path_factory):
    """G with fewer vertices than H, so that H is the domain, and node
    similarity for the pair."""
    d = tmp_path_factory.mktemp("swapped")
    dropped = {"v%d" % k for k in range(10)}
    lines = [l for l in open(FIRST).read().splitlines()[1:] if not set(l.split()[2:4]) & dropped]
    (d / "small.txt").write_text("\n".join(lines) + "\n")
    sim = [l for l in open(SIMILARITY).read().splitlines() if l.split()[0] not in dropped]
    (d / "sim.txt").write_text("\n".join(sim) + "\n")
    return str(d / "small.txt"), str(d / "sim.txt")


def program_files(tmp_path, g, h, args):
    run_program(["-G", g, "-H", h, "-o", tmp_path / "prog"] + args, tmp_path)
    return tmp_path / "prog"


@pytest.mark.parametrize("name", list(SEARCHES))
def test_seeded_align_returns_what_the_program_writes(tmp_path, swapped, name):
    args, options = SEARCHES[name]
    g, h = FIRST, SECOND
    if "SWAPPED_SIMILARITY" in args:
        g, similarity = swapped
        args = [similarity if a == "SWAPPED_SIMILARITY" else a for a in args]
        options = dict(options, node_similarity=similarity)
    prog = program_files(tmp_path, g, h, args)
    record = json.load(open(str(prog) + "_run.json"))

    result = korvex.align(g, h, **options)
    # The alignment, pair by pair in the file's order, the final statistics
    # and the best score of every generation, to the last bit.
    assert list(result.alignment.items()) == read_pairs(str(prog) + "_final_alignment.txt")
    stats = read_stats(str(prog) + "_final_stats.txt")
    assert {k: "%f" % v for k, v in result.stats.items() if k != "elapsed_time"} == \
        {k: v for k, v in stats.items() if k not in ("generation", "elapsed_time")}
    np.testing.assert_array_equal(result.best_scores,
                                  np.array(record["best_scores"], dtype=np.float32))
    assert (result.generations_run, result.end_reason) == (record["generations_run"],
                                                           record["end_reason"])
    assert result.truth_correctness == record["truth_correctness"]
    if name == "stopping rule":
        assert result.end_reason == "stopping-rule" and result.generations_run < 2000
    if "truth" in options:
        # The known correct alignment given in memory, here half of it.
        half = dict(read_pairs(TRUTH)[::2])
        again = korvex.align(g, h, **dict(options, truth=half))
        assert again.alignment == result.alignment
        matched = sum(result.alignment[a] == b for a, b in half.items())
        assert again.truth_correctness == matched / len(result.alignment)

    # write_outputs writes the program's files: the same bytes.
    result.write_outputs(tmp_path / "py")
    for suffix in ("_final_alignment.txt", "_final_visualize.sif"):
        assert open(str(tmp_path / "py") + suffix).read() == open(str(prog) + suffix).read()
    written = json.load(open(str(tmp_path / "py") + "_run.json"))
    for key in ("seed", "seeded", "population_size", "elite_count", "generations_asked",
                "generations_run", "end_reason", "truth_correctness", "truth_known_correctness",
                "interrupted_in", "final", "best_scores"):
        assert written[key] == record[key], key
    for key in ("anneal_chains", "anneal_moves", "anneal_moves_made"):
        assert written.get(key) == record.get(key), key
    assert ("anneal_chains" in record) == (name == "annealing")
    assert written == result.record


def test_anchors_from_a_file_or_in_memory_are_held_as_the_program_holds_them(tmp_path):
    pairs = read_pairs(TRUTH)[::5]
    path = tmp_path / "anchors.txt"
    path.write_text("".join("%s %s\n" % pair for pair in pairs))
    prog = program_files(tmp_path, FIRST, SECOND, ["-m", "DS3", "-p", 30, "-n", 30, "--seed", 4,
                                                  "-t", 2, "--anchors", path])
    options = dict(measure="DS3", population=30, generations=30, seed=4, threads=3)
    from_file = korvex.align(FIRST, SECOND, anchors=str(path), **options)
    assert list(from_file.alignment.items()) == read_pairs(str(prog) + "_final_alignment.txt")
    assert korvex.align(FIRST, SECOND, anchors=dict(pairs), **options).alignment == \
        from_file.alignment
    assert all(from_file.alignment[a] == b for a, b in pairs)
    with pytest.raises(ValueError, match="anchors"):
        korvex.align(FIRST, SECOND, anchors={pairs[0][0]: "no-such-vertex"}, **options)


def test_results_as_dataframes_and_graphs(tmp_path):
    result = korvex.align(FIRST, SECOND, population=40, generations=30, seed=2,
                          node_similarity=SIMILARITY, alpha=0.5)
    pairs = result.to_pandas()
    assert list(zip(pairs["first"], pairs["second"])) == list(result.alignment.items())
    similarity = {(a, b): float(s) for a, b, s in
                  (l.split() for l in open(SIMILARITY).read().splitlines())}
    for a, b, s in zip(pairs["first"], pairs["second"], pairs["similarity"]):
        assert np.float32(s) == np.float32(similarity.get((a, b), 0.0))
    # The node score is the mean similarity of the aligned pairs.
    assert np.float32(np.mean(pairs["similarity"].to_numpy(np.float64))) == pytest.approx(
        result.stats["node_score"], rel=1e-6)

    # The similarity the quality options hold (sparse rows, not a matrix):
    # the signatures' own, and a node file read for the polish.
    for options in (dict(signatures=True, init=10), dict(node_similarity=SIMILARITY, polish=True)):
        held = korvex.align(FIRST, SECOND, population=20, generations=5, seed=2, alpha=0.5,
                            **options).to_pandas()["similarity"].to_numpy(np.float64)
        assert held.max() > 0
        assert np.float32(np.mean(held)) == pytest.approx(
            korvex.align(FIRST, SECOND, population=20, generations=5, seed=2, alpha=0.5,
                         **options).stats["node_score"], rel=1e-6)

    result.write_outputs(tmp_path / "r")
    sif = [line.split() for line in open(str(tmp_path / "r") + "_final_visualize.sif")]
    conserved = result.to_pandas("conserved")
    assert [["%s=%s" % (u, ui), "i", "%s=%s" % (v, vi)] for u, v, ui, vi in
            conserved.itertuples(index=False)] == sif
    g = result.to_networkx()
    assert g.number_of_nodes() == 80
    assert sorted(map(sorted, g.edges())) == sorted(sorted([a, c]) for a, _, c in sif)
    bipartite = result.to_networkx("pairs")
    assert bipartite[("G", "v53")][("H", result.alignment["v53"])]["similarity"] == \
        pytest.approx(similarity.get(("v53", result.alignment["v53"]), 0.0), abs=1e-7)


def test_results_hold_no_threads():
    # A notebook keeps many results: none may keep the search's workers.
    threads = lambda: len(os.listdir("/proc/self/task"))  # noqa: E731
    before = threads()
    results = [korvex.align(FIRST, SECOND, population=20, generations=5, seed=s, threads=4)
               for s in range(3)]
    assert threads() == before
    assert all(r.to_pandas("conserved").shape[0] > 0 for r in results)


def test_progress_is_called_after_every_generation_and_may_end_the_search():
    seen = []
    korvex.align(FIRST, SECOND, population=20, generations=15, seed=1,
                 progress=lambda i, best, elapsed: seen.append((i, best, elapsed)))
    assert [i for i, _, _ in seen] == list(range(1, 16))
    assert all(b2 >= b1 for (_, b1, _), (_, b2, _) in zip(seen, seen[1:]))
    assert all(e2 >= e1 >= 0 for (_, _, e1), (_, _, e2) in zip(seen, seen[1:]))

    class Enough(Exception):
        pass

    def stop_at_5(i, best, elapsed):
        if i == 5:
            raise Enough()

    with pytest.raises(Enough):
        korvex.align(FIRST, SECOND, population=20, generations=1000, seed=1, progress=stop_at_5)


def test_a_long_run_without_a_callable_prints_plain_progress_lines(capsys):
    korvex.align(FIRST, SECOND, population=100, generations=10 ** 6, patience=0, time_limit=5.5,
                 seed=1)
    lines = capsys.readouterr().err.splitlines()
    # One line after 5 seconds, one after the last generation.
    assert len(lines) == 2, lines
    for line in lines:
        assert re.fullmatch(r"generation \d+/1000000  best [0-9.]+  elapsed [56] s  at most \d+ s "
                            r"left", line), line


def test_the_search_runs_without_the_interpreter_lock():
    done = threading.Event()
    span = {}

    def search():
        span["start"] = time.monotonic()
        korvex.align(FIRST, SECOND, population=200, generations=10 ** 6, patience=0,
                     time_limit=0.6, seed=1)
        span["end"] = time.monotonic()
        done.set()

    worker = threading.Thread(target=search)
    ticks = []
    worker.start()
    while not done.is_set():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    inside = [t for t in ticks if span["start"] <= t <= span["end"]]
    assert span["end"] - span["start"] >= 0.6
    # This thread ran all along: no gap in its ticks near the search's length.
    gaps = np.diff([span["start"]] + inside + [span["end"]])
    assert gaps.max() < 0.1, gaps.max()


def test_ctrl_c_stops_the_search_keeping_the_best_and_the_session_goes_on():
    # An interactive interpreter fed cell by cell, as a notebook kernel is:
    # Ctrl-C during a long search, then the next cells.
    session = subprocess.Popen([sys.executable, "-i", "-q"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONUNBUFFERED="1"))

    def cell(code):
        session.stdin.write(textwrap.dedent(code).strip() + "\n\n")
        session.stdin.flush()

    try:
        cell("""
            import korvex, sys
            G, H = korvex.Network(%r), korvex.Network(%r)
            def started(i, best, elapsed):
                if i == 1: print("started", flush=True)
        """ % (FIRST, SECOND))
        cell("""
            r = korvex.align(G, H, population=400, generations=10 ** 6, patience=0, seed=9,
                             progress=started)
        """)
        assert session.stdout.readline().strip() == "started"
        time.sleep(0.5)
        sent = time.monotonic()
        session.send_signal(signal.SIGINT)
        cell("""
            e = sys.last_value
            print("interrupted", type(e).__name__, isinstance(e, KeyboardInterrupt),
                  e.result.generations_run, e.result.end_reason, flush=True)
        """)
        line = session.stdout.readline().split()
        reaction = time.monotonic() - sent
        cell("""
            k = e.result
            print("kept", korvex.score(G, H, k.alignment)["score"] == k.stats["score"],
                  float(k.best_scores[-1]) == k.stats["score"],
                  len(k.best_scores) == k.generations_run + 1)
            print("again", korvex.align(G, H, population=10, generations=5, seed=1).generations_run)
        """)
        out, err = session.communicate(timeout=60)
    finally:
        session.kill()
    assert line[:3] == ["interrupted", "AlignmentInterrupted", "True"], (line, err)
    assert int(line[3]) >= 1 and line[4] == "interrupted"
    assert reaction < 2.0
    assert out.splitlines() == ["kept True True True", "again 5"], err
    assert "korvex.AlignmentInterrupted: alignment interrupted at generation" in err
    assert session.returncode == 0, err


ERRORS = [
    (dict(population=0), ValueError, "Population size must be specified as a positive integer."),
    (dict(generations=-1), ValueError,
     "Number of generations must be specified a nonnegative integer."),
    (dict(init=5), ValueError,
     "--init builds members from node similarity: give -d or --signatures."),
    (dict(population=1, elite=0.0), ValueError,
     "A population of one member cannot breed: use an elite ratio of 1 or a population of at "
     "least 2."),
    (dict(signatures=True, node_similarity=SIMILARITY), ValueError,
     "Node similarity comes from -d or from --signatures, not both."),
    (dict(measure="XY"), ValueError, "Unknown measure: XY"),
    (dict(truth="/nonexistent/truth.txt"), ValueError,
     "Couldn't open truth file: /nonexistent/truth.txt"),
    (dict(truth={"v53": "w29", "v48": "w29"}), ValueError,
     "Error in truth, pair 2. Vertex w29 of the -H network is aligned more than once."),
    (dict(population="many"), TypeError, None),
]


@pytest.mark.parametrize("options,kind,message", ERRORS)
def test_align_errors_raise(options, kind, message):
    with pytest.raises(kind) as raised:
        korvex.align(FIRST, SECOND, **dict(dict(generations=3, seed=1), **options))
    if message is not None:
        assert str(raised.value) == message


def test_write_outputs_errors_raise_os_error(tmp_path):
    result = korvex.align(FIRST, SECOND, population=10, generations=2, seed=1)
    with pytest.raises(OSError) as raised:
        result.write_outputs(tmp_path / "missing" / "x")
    assert str(raised.value).startswith("Cannot create output files with the prefix ")
    # The prefix's lock was given back: writing elsewhere works, twice.
    result.write_outputs(tmp_path / "x")
    result.write_outputs(tmp_path / "x")
    assert os.path.exists(str(tmp_path / "x") + "_final_alignment.txt")
    assert not os.path.exists(str(tmp_path / "x") + ".lock")


def test_a_real_pair_with_the_recommended_options(tmp_path):
    first = temporal("sp_hospital_ward.txt")
    second = temporal(os.path.join("derived", "sp_hospital_ward.perturbed.txt"))
    args = ["-m", "DS3", "-p", 100, "-n", 200, "-t", 8, "--signatures", "-a", 0.5, "--init", 50,
            "--polish", "--polish-every", 50, "--seed", 1]
    prog = program_files(tmp_path, first, second, args)
    result = korvex.align(first, second, measure="DS3", population=100, generations=200,
                          threads=8, signatures=True, alpha=0.5, init=50, polish=True,
                          polish_every=50, seed=1)
    assert list(result.alignment.items()) == read_pairs(str(prog) + "_final_alignment.txt")
    assert result.stats["node_correctness"] == 1.0
