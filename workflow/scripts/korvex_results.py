"""Reading korvex's output files and writing the workflow's tables; shared by
the scripts of the collecting rules. (workflow/tests/check_results.py reads
the files with readers of its own, so that a fault here shows there.)"""

import json
import math

# The nine keys of a statistics entry, in the order korvex writes them.
STATS_KEYS = ["generation", "score", "node_score", "EC_score", "ICS_score",
              "S3_score", "DS3_score", "node_correctness", "elapsed_time"]

SETTING_COLUMNS = ["pair", "measure", "alpha", "population", "generations"]

# runs.tsv: the setting, the replicate and its seed, the final statistics
# (copied as korvex printed them) and the run record's facts.
SCORE_COLUMNS = ["score", "node_score", "EC", "ICS", "S3", "DS3", "node_correctness"]
RUN_COLUMNS = (SETTING_COLUMNS + ["replicate", "seed"] + SCORE_COLUMNS
               + ["truth_correctness", "generations_run", "end_reason", "wall_time_seconds"])
STATS_KEY_OF = {"score": "score", "node_score": "node_score", "EC": "EC_score",
                "ICS": "ICS_score", "S3": "S3_score", "DS3": "DS3_score",
                "node_correctness": "node_correctness"}

MISSING = "NA"


class FormatError(Exception):
    pass


def read_final_stats(path):
    """The final statistics file as {key: value text}, values exactly as
    written. Raises FormatError unless it is the nine expected lines."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(STATS_KEYS):
        raise FormatError("%s: %d lines, expected %d" % (path, len(lines), len(STATS_KEYS)))
    values = {}
    for number, (line, key) in enumerate(zip(lines, STATS_KEYS), 1):
        fields = line.split(" ")
        if len(fields) != 2 or fields[0] != key:
            raise FormatError("%s, line %d: expected \"%s <value>\", found %r"
                              % (path, number, key, line))
        values[key] = fields[1]
    return values


def read_run_record(path):
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    for key in ("seed", "generations_run", "end_reason", "wall_time_seconds",
                "truth_correctness", "best_scores"):
        if key not in record:
            raise FormatError("%s: no \"%s\"" % (path, key))
    return record


def number_text(value):
    """A JSON number for a table cell: integers as integers, reals in their
    shortest exact form, null as NA."""
    if value is None:
        return MISSING
    if isinstance(value, bool):
        raise FormatError("not a number: %r" % value)
    if isinstance(value, int):
        return str(value)
    return repr(float(value))


def parse_number(text):
    """A table cell or a %f value as a float; NA, nan and inf give nan/inf."""
    if text == MISSING:
        return math.nan
    return float(text)


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().rstrip("\n").split("\n")
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        if len(cells) != len(header):
            raise FormatError("%s: a row has %d cells, the header %d"
                              % (path, len(cells), len(header)))
        rows.append(dict(zip(header, cells)))
    return header, rows


def write_tsv(path, columns, rows):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(str(row[c]) for c in columns) + "\n")


def quantile(sorted_values, q):
    """Linear interpolation between the closest ranks (numpy's default and
    R's type 7), for one value or more."""
    position = (len(sorted_values) - 1) * q
    low = math.floor(position)
    high = min(low + 1, len(sorted_values) - 1)
    return sorted_values[low] + (sorted_values[high] - sorted_values[low]) * (position - low)


def setting_key(row):
    return tuple(row[c] for c in SETTING_COLUMNS)
