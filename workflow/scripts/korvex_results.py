"""The workflow's tables, shared by the scripts of the collecting rules;
korvex's output files are read with the tools' korvex_tools, which this
module puts on the module path for the scripts too. (The check
workflow/tests/check_results.py reads the files with readers of its own, so
that a fault in either shows there.)"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tools"))
from korvex_tools import stats  # noqa: E402
from korvex_tools.errors import Failure  # noqa: E402
from korvex_tools.files import write_text  # noqa: E402

# A setting: its pair, measure, alpha, population size, generation count and
# the variant (the named set of options) it belongs to.
SETTING_COLUMNS = ["pair", "measure", "alpha", "population", "generations", "variant"]

# runs.tsv: the setting, the replicate and its seed, the final statistics
# (copied as korvex printed them) and the run record's facts.
SCORE_COLUMNS = ["score", "node_score", "EC", "ICS", "S3", "DS3", "node_correctness"]
RUN_COLUMNS = (SETTING_COLUMNS + ["replicate", "seed"] + SCORE_COLUMNS
               + ["truth_correctness", "generations_run", "end_reason", "wall_time_seconds"])
STATS_KEY_OF = {"score": "score", "node_score": "node_score", "EC": "EC_score",
                "ICS": "ICS_score", "S3": "S3_score", "DS3": "DS3_score",
                "node_correctness": "node_correctness"}

MISSING = "NA"


def read_final_stats(path):
    """The final statistics file as {key: value text}, values exactly as
    written."""
    return stats.read_final_stats(path).text


def read_run_record(path):
    return stats.read_run_record(path, ("seed", "generations_run", "end_reason",
                                        "wall_time_seconds", "truth_correctness",
                                        "best_scores"))


def number_text(value):
    """A JSON number for a table cell: integers as integers, reals in their
    shortest exact form, null as NA."""
    if value is None:
        return MISSING
    if isinstance(value, bool):
        raise Failure("not a number: %r" % value)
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
            raise Failure("%s: a row has %d cells, the header %d"
                          % (path, len(cells), len(header)))
        rows.append(dict(zip(header, cells)))
    return header, rows


def write_tsv(path, columns, rows):
    write_text(path, ["\t".join(columns) + "\n"]
               + ["\t".join(str(row[c]) for c in columns) + "\n" for row in rows])


def setting_key(row):
    return tuple(row[c] for c in SETTING_COLUMNS)
