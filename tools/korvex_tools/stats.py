"""The statistics files (PREFIX_stats.txt, PREFIX_final_stats.txt) and run
records (PREFIX_run.json) that korvex writes.

A statistics file is a sequence of entries of nine "key value" lines, in the
order of KEYS, each entry followed by an empty line (the last one may end the
file without it). Values are what printf's %f prints (nan, -nan, inf and
-inf included); the generation is a whole number, or "final"."""

import json
import math

from korvex_tools.cli import shorten
from korvex_tools.errors import Failure

KEYS = ["generation", "score", "node_score", "EC_score", "ICS_score", "S3_score",
        "DS3_score", "node_correctness", "elapsed_time"]
MEASURES = KEYS[1:]


class Entry:
    """One entry: `generation` (int, or None for "final"), `text` ({key:
    value exactly as written}, every key) and `values` ({measure: float})."""

    __slots__ = ("generation", "text", "values")

    def __init__(self, generation, text, values):
        self.generation = generation
        self.text = text
        self.values = values


def parse_number(text):
    """A value as korvex prints it with %f: a decimal, or nan, -nan, inf,
    -inf. Returns None when the text is not a number."""
    try:
        return float(text)
    except ValueError:
        return None


def _read_lines(path, kind):
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e))
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Failure("%s: not a %s (not text)" % (path, kind))


def read_stats(path):
    """Every entry of a statistics file, in file order. Raises Failure naming
    the file and line for anything that is not such a file."""
    lines = _read_lines(path, "statistics file").split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the newline that ends the last line
    entries = []
    k = 0
    while k < len(lines):
        text, values = {}, {}
        generation = None
        for key in KEYS:
            number = k + 1
            if k >= len(lines):
                raise Failure("%s, line %d: file ends inside an entry (expected \"%s <value>\")"
                              % (path, number, key))
            line = lines[k].rstrip("\r")
            fields = line.split(" ")
            if len(fields) != 2 or fields[0] != key:
                raise Failure("%s, line %d: expected \"%s <value>\", found \"%s\""
                              % (path, number, key, shorten(line)))
            text[key] = fields[1]
            if key == "generation":
                if fields[1] != "final":
                    try:
                        generation = int(fields[1])
                    except ValueError:
                        raise Failure("%s, line %d: generation \"%s\" is not a whole number"
                                      % (path, number, shorten(fields[1])))
            else:
                value = parse_number(fields[1])
                if value is None:
                    raise Failure("%s, line %d: %s value \"%s\" is not a number"
                                  % (path, number, key, shorten(fields[1])))
                values[key] = value
            k += 1
        if k < len(lines):
            if lines[k].rstrip("\r") != "":
                raise Failure("%s, line %d: expected the empty line that ends an entry, found \"%s\""
                              % (path, k + 1, shorten(lines[k])))
            k += 1
        entries.append(Entry(generation, text, values))
    return entries


def read_final_stats(path):
    """The one entry of a final statistics file."""
    entries = read_stats(path)
    if len(entries) != 1:
        raise Failure("%s: %d statistics entries, expected one" % (path, len(entries)))
    return entries[0]


def read_run_record(path, keys=()):
    """A run record as a dict. Raises Failure naming the file when it is not
    a JSON object or lacks one of `keys`."""
    text = _read_lines(path, "run record")
    try:
        record = json.loads(text)
    except ValueError as e:
        raise Failure("%s: not a run record (%s)" % (path, shorten(str(e))))
    for key in keys:
        if not isinstance(record, dict) or key not in record:
            raise Failure("%s: not a run record (no %s)" % (path, key))
    if not isinstance(record, dict):
        raise Failure("%s: not a run record (not a JSON object)" % path)
    return record


def best_scores(record, path):
    """The best score after every generation (index 0: the initial
    population) as floats, NaN where the record has null."""
    scores = record.get("best_scores")
    if not isinstance(scores, list) or not scores:
        raise Failure("%s: best_scores is not a list of numbers" % path)
    out = []
    for generation, value in enumerate(scores):
        if value is None:
            value = math.nan
        elif isinstance(value, bool) or not isinstance(value, (int, float)):
            raise Failure("%s: best_scores[%d] is not a number" % (path, generation))
        out.append(float(value))
    return out
