"""Networks from every input form, their round trips, and reading errors
as exceptions with the program's messages."""

import math
import subprocess
import sys
import textwrap

import networkx as nx
import numpy as np
import pandas as pd
import pytest

import korvex
from conftest import FIRST, SECOND, TRUTH


def contacts_of(path):
    """The contact lines of a network file as (start, end, u, v) tuples."""
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0][0] not in "#%":
                rows.append((float(fields[0]), float(fields[1]), fields[2], fields[3]))
    return rows


def finished(net):
    """What the finished graph of a network depends on: per row (the smaller
    vertex of a pair) its columns in order of first occurrence, and per
    pair its contacts as a set (their union is what the graph keeps)."""
    starts, ends, u, v = net._net.contacts()
    rows = {}
    for s, e, a, b in zip(starts.tolist(), ends.tolist(), u.tolist(), v.tolist()):
        if a != b:
            rows.setdefault(a, {}).setdefault(b, []).append((s, e))
    return net.vertices, [(a, [(b, sorted(c)) for b, c in cols.items()])
                          for a, cols in sorted(rows.items())]


def same_contacts(a, b):
    """The same vertices and contacts in the same order."""
    assert a.vertices == b.vertices
    for x, y in zip(a._net.contacts(), b._net.contacts()):
        np.testing.assert_array_equal(x, y)


def forms(rows):
    """The same contacts as tuples, as a DataFrame and as a networkx graph
    (its nodes in order of first appearance)."""
    df = pd.DataFrame(rows, columns=["start", "end", "source", "target"])
    g = nx.Graph()
    for s, e, a, b in rows:
        g.add_node(a)
        g.add_node(b)
    for s, e, a, b in rows:
        if g.has_edge(a, b):
            g[a][b]["intervals"].append((s, e))
        else:
            g.add_edge(a, b, intervals=[(s, e)])
    return {"tuples": rows, "DataFrame": df, "networkx": g}


def test_every_input_form_gives_the_file_network_and_its_scores():
    from_file = korvex.Network(FIRST)
    assert (from_file.vertex_count, from_file.edge_count) == (80, 400)
    second = korvex.Network(SECOND)
    expected = korvex.score(from_file, second, TRUTH)
    for form, data in forms(contacts_of(FIRST)).items():
        net = korvex.Network(data)
        assert finished(net) == finished(from_file), form
        assert (net.vertex_count, net.edge_count) == (80, 400), form
        # Same vertices, same contacts: the same scores, bit for bit.
        assert korvex.score(net, second, TRUTH) == expected, form


@pytest.mark.parametrize("back", ["to_pandas", "to_networkx"])
def test_round_trips_keep_every_vertex_in_its_place(tmp_path, back):
    # c is numbered by a self-contact before a and b, d by a self-contact
    # only; in the networkx form d is an isolated node.
    path = tmp_path / "n.txt"
    path.write_text("0 0 c c\n1 2 a b\n2 5 b a\n3 3 d d\n4 6 c b\n")
    sources = {"file": korvex.Network(path)}
    sources.update({k: korvex.Network(v) for k, v in forms(contacts_of(path)).items()})
    g = nx.Graph()
    g.add_nodes_from(["c", "a", "b", "d"])
    g.add_edge("a", "b", intervals=[(1.0, 2.0), (2.0, 5.0)])
    g.add_edge("c", "b", intervals=[(4.0, 6.0)])
    sources["networkx with isolated nodes"] = korvex.Network(g)
    for form, net in sources.items():
        assert net.vertices == ["c", "a", "b", "d"], form
        again = korvex.Network(getattr(net, back)())
        if back == "to_pandas":
            same_contacts(net, again)
        assert finished(again) == finished(sources["file"]), form
    frame = sources["file"].to_pandas()
    assert frame.values.tolist() == [[0.0, 0.0, "c", "c"], [1.0, 2.0, "a", "b"],
                                     [2.0, 5.0, "a", "b"], [3.0, 3.0, "d", "d"],
                                     [4.0, 6.0, "c", "b"]]
    assert sorted(sources["file"].to_networkx().edges(data="intervals")) == [
        ("a", "b", [(1.0, 2.0), (2.0, 5.0)]), ("c", "b", [(4.0, 6.0)])]


def test_every_format_the_program_reads(tmp_path):
    import gzip
    windows = "1000 1 2 NUR ADM\n1020 1 3 NUR NUR\n1040 2 3 ADM NUR\n"
    (tmp_path / "sp.txt.gz").write_bytes(gzip.compress(windows.encode()))
    (tmp_path / "c.csv").write_text("t,i,j,Ci\n1000,1,2,NUR\n1020,1,3,NUR\n1040,2,3,ADM\n")
    expected = [(990.0, 1000.0, "1", "2"), (1010.0, 1020.0, "1", "3"), (1030.0, 1040.0, "2", "3")]
    for net in (korvex.Network(tmp_path / "sp.txt.gz", format="sociopatterns", window=10),
                korvex.Network(tmp_path / "c.csv", format="csv", columns=("t", "i", "j"),
                               window=10),
                korvex.Network(expected)):
        assert net.to_pandas().values.tolist() == [list(c) for c in expected]
    shifted = korvex.Network(tmp_path / "sp.txt.gz", format="sociopatterns", time_shift=-1000)
    assert shifted.to_pandas()["end"].tolist() == [0.0, 20.0, 40.0]


def test_dataframe_columns_and_names_that_are_not_strings():
    df = pd.DataFrame({"t0": [0, 5], "t1": [4, 9], "i": [1, 2], "j": [2, 3], "class": ["x", "y"]})
    net = korvex.Network(df, columns=("t0", "t1", "i", "j"))
    assert net.vertices == ["1", "2", "3"]
    assert net.edge_count == 2


def test_times_stay_in_double_precision_until_two_networks_meet():
    # UNIX-second times: measured from the pair's earliest time they keep
    # their seconds, so the scores equal those of the same contacts near 0.
    shift = 1386000000.0
    near_zero = [korvex.Network(p) for p in (FIRST, SECOND)]
    shifted = [korvex.Network([(s + shift, e + shift, a, b) for s, e, a, b in contacts_of(p)])
               for p in (FIRST, SECOND)]
    assert korvex.score(*shifted, TRUTH) == korvex.score(*near_zero, TRUTH)
    # Stored as they stand in single precision, they would not: 20-second
    # contacts on a grid of 128 s.
    rounded = [korvex.Network([(float(np.float32(s + shift)), float(np.float32(e + shift)), a, b)
                               for s, e, a, b in contacts_of(p)]) for p in (FIRST, SECOND)]
    assert korvex.score(*rounded, TRUTH)["DS3_score"] != korvex.score(*shifted, TRUTH)["DS3_score"]


def file_with(tmp_path, text):
    path = tmp_path / "net.txt"
    path.write_text(text)
    return str(path)


ERRORS = [
    # (what to build, the expected message; PATH stands for the file)
    (lambda p: korvex.Network(file_with(p, "0 1 a b\n3 1 a c\n")),
     "Network file: PATH, line 2: t_start > t_end: 3 1 a c"),
    (lambda p: korvex.Network(file_with(p, "x 2 a b\n")),
     "Error reading network file: PATH, line 1: field 1 is not a number: x: x 2 a b"),
    (lambda p: korvex.Network(file_with(p, "1000 1 2 NUR ADM\n1020 1 3 NUR NUR\n")),
     'Error reading network file: PATH, line 1: looks like SocioPatterns windows "t i j Ci Cj" '
     '(the last two fields are class labels, not vertices); use --format sociopatterns, or '
     '--format contacts to read it as t_start t_end name1 name2: 1000 1 2 NUR ADM'),
    (lambda p: korvex.Network(file_with(p, "0 1 a b\n"), window=10),
     "window is the length of a t i j window: give format='sociopatterns' or 'csv'"),
    (lambda p: korvex.Network(file_with(p, "nan 1 a c\n")),
     "Network file: PATH, line 1: times must be finite numbers: nan 1 a c"),
    (lambda p: korvex.Network(str(p / "missing.txt")),
     "Couldn't open network file: DIR/missing.txt"),
    (lambda p: korvex.Network([(0, 1, "a", "b"), (3, 1, "a", "c")]),
     "Network from tuples, contact 2: t_start > t_end: 3 1 a c"),
    (lambda p: korvex.Network([(0, math.inf, "a", "b")]),
     "Network from tuples, contact 1: times must be finite numbers: 0 inf a b"),
    (lambda p: korvex.Network(pd.DataFrame({"start": [0], "end": [1], "source": ["a b"],
                                            "target": ["c"]})),
     "Network from a DataFrame, contact 1: a vertex name must be a non-empty run of bytes "
     "without white space or NUL: 0 1 a b c"),
    (lambda p: korvex.Network(pd.DataFrame({"start": [0], "end": [1], "source": [None],
                                            "target": ["c"]})),
     "Network from a DataFrame, contact 1: the first vertex is missing"),
    (lambda p: korvex.Network(pd.DataFrame({"begin": [0], "end": [1], "source": ["a"],
                                            "target": ["c"]})),
     "Network from a DataFrame: no column 'start' (the columns are 'begin', 'end', 'source', "
     "'target'; name the four with columns=(start, end, source, target))"),
    (lambda p: korvex.Network(nx.Graph([("a", "b")])),
     "Network from a networkx graph: edge ('a', 'b') has no 'intervals' attribute (a list of "
     "(start, end) intervals)"),
    (lambda p: korvex.score(korvex.Network([(0, 1, "a", "a")], name="G"), FIRST, {}),
     "Network G holds no contact between two vertices; there is nothing to align."),
]


@pytest.mark.parametrize("build,message", ERRORS)
def test_reading_errors_raise_value_error_with_the_program_message(tmp_path, build, message):
    expected = message.replace("PATH", str(tmp_path / "net.txt")).replace("DIR", str(tmp_path))
    with pytest.raises(ValueError) as raised:
        build(tmp_path)
    assert str(raised.value) == expected


def test_an_allocation_failure_raises_memory_error_and_the_session_goes_on(tmp_path):
    # A session whose address space is capped just above what it holds:
    # reading a network too large for it fails with the reader's message.
    path = tmp_path / "big.txt"
    with open(path, "w") as f:
        for k in range(400000):
            f.write("%d %d v%d v%d\n" % (k, k + 1, k, k + 1))
    script = textwrap.dedent("""
        import resource, sys
        import korvex
        small = korvex.Network([(0, 1, "a", "b")])
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), resource.RLIM_INFINITY))
        try:
            korvex.Network(sys.argv[1])
        except MemoryError as e:
            print("MemoryError:", e)
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        print(small.edge_count)
    """)
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("MemoryError: Error allocating ") and lines[0].endswith(
        "Not enough memory?"), done.stdout
    assert lines[1] == "1"
