"""korvex: align two temporal networks from Python.

The networks, the scorer and the search are those of the korvex program (the
same C++ library); this package converts at the edge, from and to pandas,
networkx and plain Python sequences.

    import korvex
    G = korvex.Network("first.txt")
    H = korvex.Network(df, columns=("t0", "t1", "i", "j"))
    result = korvex.align(G, H, measure="DS3", population=100, generations=200, seed=1)
    result.stats["DS3_score"], result.alignment["a"]
"""

import json
import math
import os
import sys
import threading

from . import _korvex

__all__ = ["Network", "Result", "AlignmentInterrupted", "score", "align", "write_outputs",
           "to_networkx", "to_pandas"]

#: The column names a DataFrame of contacts has unless others are given.
CONTACT_COLUMNS = ("start", "end", "source", "target")


def _name(x):
    """A vertex name as the library holds it: a string."""
    return x if isinstance(x, str) else str(x)


def _is_path(x):
    return isinstance(x, (str, bytes, os.PathLike))


def _path(x):
    p = os.fspath(x)
    return os.fsdecode(p) if isinstance(p, bytes) else p


def _is_dataframe(x):
    return type(x).__name__ == "DataFrame" and hasattr(x, "columns")


def _is_networkx(x):
    return hasattr(x, "nodes") and hasattr(x, "edges") and hasattr(x, "is_directed")


class Network:
    """A temporal network: named vertices and timed contacts.

    ``Network(data)`` takes

    * a path of a network file, read by the program's reader with its checks
      and messages, in any format the program reads: ``format="contacts"``
      (``t_start t_end name1 name2``, the default), ``"sociopatterns"``
      (``t i j ...``, each line a contact during ``[t - window, t]``) or
      ``"csv"`` (with a header; ``columns`` names the columns to read,
      ``"start,end,source,target"`` or ``"t,i,j"``), compressed or not;
      ``time_shift`` is added to every time,
    * a sequence of ``(start, end, u, v)`` tuples,
    * a pandas DataFrame with the columns ``start, end, source, target`` (or
      the four named by ``columns``; other columns are ignored), or
    * a networkx graph whose edges carry a list of ``(start, end)`` intervals
      in the attribute named by ``intervals``; its nodes are numbered in the
      graph's node order, isolated ones included.

    Vertex names are strings (other names become ``str(name)``) and must be
    what a network file can hold: no white space. Times are kept in double
    precision until two networks are scored or aligned together, and then
    measured from the earliest time of the two, as the program does. A
    contact of a vertex with itself numbers the vertex but adds no edge.
    Faulty input raises ValueError with the program's one-line message.
    """

    def __init__(self, data, *, columns=None, intervals="intervals", name=None, format=None,
                 window=None, time_shift=0.0):
        if not _is_path(data) and (format is not None or window is not None or time_shift):
            raise ValueError("format, window and time_shift describe a network file; give a "
                             "path with them")
        if isinstance(data, Network):
            self._net = data._net
        elif isinstance(data, _korvex._Network):
            self._net = data
        elif _is_path(data):
            self._net = _read_file(_path(data), format, window, columns, time_shift)
        elif _is_dataframe(data):
            self._net = _from_dataframe(data, columns, name or "from a DataFrame")
        elif _is_networkx(data):
            self._net = _from_networkx(data, intervals, name or "from a networkx graph")
        else:
            self._net = _from_tuples(data, name or "from tuples")

    @property
    def name(self):
        """The file's path, or what names a network given in memory."""
        return self._net.label

    @property
    def vertex_count(self):
        return self._net.vertex_count

    @property
    def edge_count(self):
        """Distinct vertex pairs in contact (the edges of the program's count)."""
        return self._net.edge_count

    @property
    def vertices(self):
        """The vertex names in number order (order of first appearance)."""
        return self._net.vertices

    def __len__(self):
        return self._net.vertex_count

    def __repr__(self):
        return "<korvex.Network %s: %d vertices, %d edges>" % (
            self.name, self.vertex_count, self.edge_count)

    def _rows(self):
        starts, ends, u, v = self._net.contacts()
        names = self._net.vertices
        return starts, ends, [names[i] for i in u], [names[i] for i in v]

    def to_pandas(self):
        """The contacts as a DataFrame (start, end, source, target), in the
        order given, each with its vertex of the smaller number first; a
        vertex that a self-contact numbered first keeps that row, so that
        ``Network(net.to_pandas())`` is the same network."""
        import pandas as pd
        starts, ends, first, second = self._rows()
        return pd.DataFrame({"start": starts, "end": ends, "source": first, "target": second})

    def to_networkx(self, intervals="intervals"):
        """A networkx Graph: every vertex in number order, the vertex pairs
        in the order of their first contact, each with its contacts as a list
        of (start, end) in the order given, so that
        ``Network(net.to_networkx())`` finishes into the same network."""
        import networkx as nx
        g = nx.Graph()
        g.add_nodes_from(self._net.vertices)
        starts, ends, first, second = self._rows()
        for s, e, a, b in zip(starts.tolist(), ends.tolist(), first, second):
            if a == b:
                continue
            if g.has_edge(a, b):
                g[a][b][intervals].append((s, e))
            else:
                g.add_edge(a, b, **{intervals: [(s, e)]})
        return g


def _read_file(path, format, window, columns, time_shift):
    """A network file through the program's reader, its options checked as
    the program checks --format, --window, --columns and --time-shift."""
    if format is not None and format not in ("contacts", "sociopatterns", "csv"):
        raise ValueError("format is 'contacts', 'sociopatterns' or 'csv', not %r" % (format,))
    if columns is not None and format != "csv":
        raise ValueError("columns chooses the columns of a csv file: give format='csv'")
    if window is not None:
        if format not in ("sociopatterns", "csv"):
            raise ValueError("window is the length of a t i j window: give format='sociopatterns' "
                             "or 'csv'")
        if isinstance(window, bool) or not isinstance(window, (int, float)) or \
                not (math.isfinite(window) and window > 0):
            raise ValueError("window is a positive number of seconds, not %r" % (window,))
    if isinstance(time_shift, bool) or not isinstance(time_shift, (int, float)) or \
            not math.isfinite(time_shift):
        raise ValueError("time_shift is a finite number, not %r" % (time_shift,))
    if columns is not None and not isinstance(columns, str):
        columns = ",".join(columns)
    return _korvex.read_network(path, format or "", 20.0 if window is None else float(window),
                                columns or "", float(time_shift))


def _given(label, vertices, starts, ends, first, second):
    import numpy as np
    return _korvex.given_network(label, vertices, np.asarray(starts, dtype=np.float64),
                                 np.asarray(ends, dtype=np.float64), first, second)


def _from_tuples(rows, label):
    starts, ends, first, second = [], [], [], []
    try:
        items = iter(rows)
    except TypeError:
        raise TypeError("a network is a path, a DataFrame, a networkx graph or a sequence of "
                        "(start, end, u, v) tuples, not %s" % type(rows).__name__) from None
    for k, row in enumerate(items, 1):
        try:
            s, e, a, b = row
        except (TypeError, ValueError):
            raise ValueError("Network %s, contact %d: expected (start, end, u, v), got %r"
                             % (label, k, row)) from None
        try:
            starts.append(float(s))
            ends.append(float(e))
        except (TypeError, ValueError):
            raise ValueError("Network %s, contact %d: the times must be numbers: %r"
                             % (label, k, row)) from None
        first.append(_name(a))
        second.append(_name(b))
    return _given(label, [], starts, ends, first, second)


def _names_of(column, label, what):
    if column.isna().any():
        row = int(column.isna().to_numpy().nonzero()[0][0]) + 1
        raise ValueError("Network %s, contact %d: the %s is missing" % (label, row, what))
    return [_name(x) for x in column.tolist()]


def _from_dataframe(df, columns, label):
    import numpy as np
    if isinstance(columns, str):
        columns = columns.split(",")
    cols = tuple(columns) if columns is not None else CONTACT_COLUMNS
    if len(cols) != 4:
        raise ValueError("columns names the start, end, first and second vertex columns: "
                         "four names, not %d" % len(cols))
    missing = [c for c in cols if c not in df.columns]
    if missing:
        raise ValueError("Network %s: no column %s (the columns are %s; name the four with "
                         "columns=(start, end, source, target))"
                         % (label, ", ".join(map(repr, missing)),
                            ", ".join(map(repr, df.columns))))
    times = []
    for c in cols[:2]:
        try:
            times.append(df[c].to_numpy(dtype=np.float64))
        except (TypeError, ValueError):
            raise ValueError("Network %s: column %r holds values that are not numbers"
                             % (label, c)) from None
    first = _names_of(df[cols[2]], label, "first vertex")
    second = _names_of(df[cols[3]], label, "second vertex")
    return _given(label, [], times[0], times[1], first, second)


def _from_networkx(g, attribute, label):
    if g.is_directed():
        raise ValueError("Network %s: contacts are undirected; give an undirected graph "
                         "(g.to_undirected())" % label)
    vertices = [_name(v) for v in g.nodes]
    starts, ends, first, second = [], [], [], []
    for a, b, data in g.edges(data=True):
        if attribute not in data:
            raise ValueError("Network %s: edge (%r, %r) has no %r attribute (a list of "
                             "(start, end) intervals)" % (label, a, b, attribute))
        for interval in data[attribute]:
            try:
                s, e = interval
                starts.append(float(s))
                ends.append(float(e))
            except (TypeError, ValueError):
                raise ValueError("Network %s: edge (%r, %r): %r is not a (start, end) interval"
                                 % (label, a, b, interval)) from None
            first.append(_name(a))
            second.append(_name(b))
    return _given(label, vertices, starts, ends, first, second)


def _network(x):
    return x if isinstance(x, Network) else Network(x)


def _pairs(alignment):
    """An alignment as (path, None, None) or (None, first names, second names)."""
    if _is_path(alignment):
        return _path(alignment), [], []
    if hasattr(alignment, "alignment") and isinstance(alignment.alignment, dict):
        alignment = alignment.alignment  # a result of align()
    if isinstance(alignment, dict):
        items = alignment.items()
    elif _is_dataframe(alignment):
        if alignment.shape[1] < 2:
            raise ValueError("an alignment DataFrame has two columns: the first network's "
                             "vertex, then the second's")
        items = zip(alignment.iloc[:, 0].tolist(), alignment.iloc[:, 1].tolist())
    else:
        items = alignment
    first, second = [], []
    for k, pair in enumerate(items, 1):
        try:
            a, b = pair
        except (TypeError, ValueError):
            raise ValueError("alignment, pair %d: expected (first vertex, second vertex), got %r"
                             % (k, pair)) from None
        first.append(_name(a))
        second.append(_name(b))
    return None, first, second


def _node_similarity(given):
    """Node similarity as a file path, or (first names, second names, scores)."""
    if given is None:
        return None
    if _is_path(given):
        return _path(given)
    if _is_dataframe(given):
        if given.shape[1] < 3:
            raise ValueError("node similarity as a DataFrame has three columns: the first "
                             "network's vertex, the second's and their score")
        rows = zip(given.iloc[:, 0].tolist(), given.iloc[:, 1].tolist(), given.iloc[:, 2].tolist())
    else:
        rows = given
    first, second, scores = [], [], []
    for k, row in enumerate(rows, 1):
        try:
            a, b, s = row
            scores.append(float(s))
        except (TypeError, ValueError):
            raise ValueError("node similarity, triple %d: expected (first vertex, second vertex, "
                             "score), got %r" % (k, row)) from None
        first.append(_name(a))
        second.append(_name(b))
    return (first, second, scores)


def _alpha(alpha):
    if isinstance(alpha, bool) or not isinstance(alpha, (int, float)):
        raise TypeError("alpha is a number from 0 to 1, not %r" % (alpha,))
    return float(alpha)


def score(G, H, alignment, measure="DS3", node_similarity=None, alpha=1.0):
    """Scores an alignment of G and H as the program's final statistics do.

    ``alignment`` maps vertices of G onto vertices of H: a dict, a sequence
    of (G vertex, H vertex) pairs, a two-column DataFrame, the path of an
    alignment file, or a result of :func:`align`. Every vertex of the smaller
    network is named exactly once. ``node_similarity`` is a node data file's
    path, a DataFrame or a sequence of (G vertex, H vertex, score) triples;
    ``alpha`` weighs the edge score against the node score (1: the edge
    score alone; other values need node similarity).

    Returns the statistics as a dict: ``score`` (the measure optimised,
    blended), ``node_score``, ``EC_score``, ``ICS_score``, ``S3_score``,
    ``DS3_score`` and ``node_correctness``, each the single-precision value
    the program computes, bit for bit.
    """
    g, h = _network(G), _network(H)
    path, first, second = _pairs(alignment)
    a = _alpha(alpha)
    return _korvex.score(g._net, h._net, path, first, second, str(measure),
                         _node_similarity(node_similarity), a, a != 1.0)


class AlignmentInterrupted(KeyboardInterrupt):
    """Ctrl-C (SIGINT) stopped :func:`align` after the generation or polish
    step under way. ``result`` holds the search as it stood: the best
    alignment found, its statistics and the best scores so far."""

    def __init__(self, result):
        super().__init__("alignment interrupted at generation %d; the best alignment found is "
                         "kept in .result" % result.generations_run)
        self.result = result


class Result:
    """What :func:`align` found.

    * ``alignment``: dict, vertex of G -> vertex of H, for every vertex of
      the smaller network
    * ``stats``: the final statistics (``score``, ``node_score``,
      ``EC_score``, ``ICS_score``, ``S3_score``, ``DS3_score``,
      ``node_correctness``, ``elapsed_time``), as the program's final
      statistics file gives them
    * ``best_scores``: the best score of every generation (NumPy float32,
      generation 0 first), as the run record's ``best_scores``
    * ``generations_run``, ``end_reason`` (``"generations"``,
      ``"stopping-rule"``, ``"time-limit"`` or ``"interrupted"``), ``seed``
    * ``truth_correctness``: the share of domain vertices mapped as in the
      ``truth`` given to align (None without)
    * ``record``: the run record as a dict (what ``PREFIX_run.json`` holds)
    """

    def __init__(self, r):
        self._r = r
        first, second = r.pairs()
        self.alignment = dict(zip(first, second))
        self.stats = r.stats
        self.best_scores = r.best_scores
        self.generations_run = r.generations_run
        self.end_reason = r.end_reason
        self.seed = r.seed
        self.truth_correctness = r.truth_correctness

    @property
    def score(self):
        return self.stats["score"]

    @property
    def record(self):
        return json.loads(self._r.record_json())

    def __repr__(self):
        return "<korvex.Result: score %f after %d generations (%s)>" % (
            self.score, self.generations_run, self.end_reason)

    def write_outputs(self, prefix):
        """Writes the program's final files under ``prefix``: the final
        statistics, the final alignment, the conserved subgraph (SIF) and the
        run record, each whole or not at all. Raises OSError when they cannot
        be written."""
        self._r.write_outputs(_path(prefix))

    def to_pandas(self, kind="pairs"):
        """``kind="pairs"``: one row per aligned pair (``first``, ``second``
        and, with node similarity, its ``similarity``); ``kind="conserved"``:
        one row per conserved edge (``u``, ``v`` of G and their images
        ``u_image``, ``v_image`` in H)."""
        import pandas as pd
        if kind == "pairs":
            first, second = self._r.pairs()
            frame = pd.DataFrame({"first": first, "second": second})
            similarity = self._r.pair_similarity()
            if similarity is not None:
                frame["similarity"] = similarity
            return frame
        if kind == "conserved":
            return pd.DataFrame(self._r.conserved_edges(),
                                columns=["u", "u_image", "v", "v_image"])[
                                    ["u", "v", "u_image", "v_image"]]
        raise ValueError("kind is 'pairs' or 'conserved', not %r" % (kind,))

    def to_networkx(self, kind="conserved"):
        """``kind="conserved"``: the conserved common subgraph, one node per
        aligned pair named ``"g=h"`` as in the SIF file (attributes
        ``first``, ``second``), one edge per conserved edge;
        ``kind="pairs"``: a bipartite graph of the aligned pairs (nodes
        ``("G", g)`` and ``("H", h)``), each edge with its ``similarity``
        when there is node similarity."""
        import networkx as nx
        g = nx.Graph()
        if kind == "conserved":
            first, second = self._r.pairs()
            for a, b in zip(first, second):
                g.add_node("%s=%s" % (a, b), first=a, second=b)
            for a, a2, b, b2 in self._r.conserved_edges():
                g.add_edge("%s=%s" % (a, a2), "%s=%s" % (b, b2))
            return g
        if kind == "pairs":
            first, second = self._r.pairs()
            similarity = self._r.pair_similarity()
            for k, (a, b) in enumerate(zip(first, second)):
                g.add_node(("G", a), bipartite=0)
                g.add_node(("H", b), bipartite=1)
                attributes = {} if similarity is None else {"similarity": float(similarity[k])}
                g.add_edge(("G", a), ("H", b), **attributes)
            return g
        raise ValueError("kind is 'conserved' or 'pairs', not %r" % (kind,))


def _print_progress(generations):
    """The program's plain progress line, on sys.stderr (where a notebook
    shows it)."""
    def printer(i, best, elapsed):
        print(_korvex.progress_text(i, generations, best, elapsed), file=sys.stderr, flush=True)
    return printer


def _int(name, value):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s is an integer, not %r" % (name, value))
    return value


def _real(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s is a number, not %r" % (name, value))
    return float(value)


def align(G, H, measure="DS3", population=100, generations=200, elite=0.5, threads=1, seed=None,
          signatures=False, init=0, polish=False, polish_every=0, node_similarity=None,
          alpha=1.0, patience=500, tolerance=0.0001, time_limit=None, truth=None, progress=None,
          anneal=False, anneal_moves=None, chains=8, anchors=None):
    """Aligns G and H with the program's search: the same options, the same
    checks and, with a ``seed``, the same result as the program's files for
    the same options (``-m``, ``-p``, ``-n``, ``-e``, ``-t``, ``--seed``,
    ``--signatures``, ``--init``, ``--polish``, ``--polish-every``, ``-d``,
    ``-a``, ``--patience``, ``--tolerance``, ``--time-limit``, ``--truth``,
    ``--anneal``, ``--anneal-moves``, ``--chains``, ``--anchors``;
    ``anneal_moves`` implies ``anneal``, as ``--anneal-moves`` does).

    G and H are :class:`Network` objects or anything Network() takes.
    ``node_similarity`` is a node data file's path, a DataFrame or (G vertex,
    H vertex, score) triples; ``truth`` a known correct alignment, as an
    alignment file or pairs (a dict, a sequence, a DataFrame; it may name
    fewer pairs than the smaller network has vertices); ``anchors`` known pairs
    every alignment holds, given the same ways as ``truth``. Without ``seed``
    the search is seeded with the time.

    The search runs without the interpreter lock. ``progress`` is called as
    ``progress(generation, best_score, elapsed_seconds)`` after every
    generation (an exception it raises ends the search and is raised again);
    without it, a plain progress line goes to sys.stderr every 5 seconds once
    the run has taken 5 seconds. Ctrl-C stops the search after the
    generation or polish step under way and raises
    :class:`AlignmentInterrupted`, whose ``result`` keeps the best alignment.
    Nothing is written to files; see :meth:`Result.write_outputs`.

    Returns a :class:`Result`.
    """
    g, h = _network(G), _network(H)
    a = _real("alpha", alpha)
    options = {
        "measure": str(measure),
        "population": _int("population", population),
        "generations": _int("generations", generations),
        "elite": _real("elite", elite),
        "threads": _int("threads", threads),
        "alpha": a,
        "alpha_given": a != 1.0,
        "node_similarity": _node_similarity(node_similarity),
        "seed": None if seed is None else _int("seed", seed),
        "patience": _int("patience", patience),
        "tolerance": _real("tolerance", tolerance),
        "time_limit": None if time_limit is None else _real("time_limit", time_limit),
        "signatures": bool(signatures),
        "init": _int("init", init),
        "polish": bool(polish),
        "polish_every": _int("polish_every", polish_every),
        "anneal": bool(anneal) or anneal_moves is not None,
        "anneal_moves": 0 if anneal_moves is None else _int("anneal_moves", anneal_moves),
        "chains": _int("chains", chains),
        "truth": None if truth is None else _pairs(truth),
        "anchors": None if anchors is None else _pairs(anchors),
        "progress": progress,
        "printer": _print_progress(generations),
        "catch_interrupt": threading.current_thread() is threading.main_thread(),
        "command_line": ["korvex.align"] + ["%s=%r" % kv for kv in [
            ("measure", measure), ("population", population), ("generations", generations),
            ("elite", elite), ("threads", threads), ("seed", seed), ("signatures", signatures),
            ("init", init), ("polish", polish), ("polish_every", polish_every),
            ("alpha", alpha), ("patience", patience), ("tolerance", tolerance),
            ("time_limit", time_limit), ("anneal", anneal), ("anneal_moves", anneal_moves),
            ("chains", chains), ("anchors", anchors if _is_path(anchors) else
                                   None if anchors is None else "(pairs)")]],
    }
    if seed is not None and not 0 <= seed < 2 ** 64:
        raise ValueError("seed is an integer from 0 to 2**64 - 1, not %r" % (seed,))
    if options["patience"] < 0 or options["init"] < 0 or options["polish_every"] < 0:
        raise ValueError("patience, init and polish_every are non-negative integers")
    if anneal_moves is not None and options["anneal_moves"] <= 0:
        raise ValueError("anneal_moves is a positive integer, not %r" % (anneal_moves,))
    if options["chains"] <= 0:
        raise ValueError("chains is a positive integer, not %r" % (chains,))
    if not (math.isfinite(options["tolerance"]) and options["tolerance"] >= 0):
        raise ValueError("tolerance is a non-negative number, not %r" % (tolerance,))
    if time_limit is not None and not (math.isfinite(options["time_limit"])
                                       and options["time_limit"] > 0):
        raise ValueError("time_limit is a positive number of seconds, not %r" % (time_limit,))
    r = _korvex.align(g._net, h._net, options)
    result = Result(r)
    if r.interrupted:
        raise AlignmentInterrupted(result)
    return result


def write_outputs(result, prefix):
    """Writes the program's final files of ``result`` under ``prefix``."""
    result.write_outputs(prefix)


def to_networkx(x, **kwargs):
    """``x.to_networkx(...)`` for a Network or a Result."""
    return x.to_networkx(**kwargs)


def to_pandas(x, **kwargs):
    """``x.to_pandas(...)`` for a Network or a Result."""
    return x.to_pandas(**kwargs)
