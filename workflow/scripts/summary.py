"""Rule summary: per setting, the best, median, quartiles and range of the
final score and of the truth correctness over its replicates."""

import math
import sys

sys.path.insert(0, snakemake.scriptdir)
import korvex_results as kr  # noqa: E402
from korvex_tools.summary import median, quantile  # noqa: E402

STATISTICS = ["best", "median", "q1", "q3", "min", "max"]
COLUMNS = (kr.SETTING_COLUMNS + ["runs", "finite_scores", "best_replicate", "best_seed"]
           + ["score_" + s for s in STATISTICS]
           + ["truth_of_best"] + ["truth_" + s for s in STATISTICS])


def describe(values):
    """The statistics of the finite values, NA for all when there are none."""
    values = sorted(v for v in values if math.isfinite(v))
    if not values:
        return {s: kr.MISSING for s in STATISTICS}
    numbers = {"best": values[-1], "median": median(values),
               "q1": quantile(values, 0.25), "q3": quantile(values, 0.75),
               "min": values[0], "max": values[-1]}
    return {s: "%.6f" % numbers[s] for s in STATISTICS}


_, rows = kr.read_tsv(snakemake.input[0])
groups = {}
for row in rows:
    groups.setdefault(kr.setting_key(row), []).append(row)

out = []
for key, members in groups.items():
    scores = [kr.parse_number(r["score"]) for r in members]
    truths = [kr.parse_number(r["truth_correctness"]) for r in members]
    line = dict(zip(kr.SETTING_COLUMNS, key))
    line["runs"] = len(members)
    line["finite_scores"] = sum(1 for s in scores if math.isfinite(s))
    finite = [i for i, s in enumerate(scores) if math.isfinite(s)]
    # The best run: highest score, the lower replicate on a tie.
    best = max(finite, key=lambda i: (scores[i], -int(members[i]["replicate"])), default=None)
    line["best_replicate"] = members[best]["replicate"] if best is not None else kr.MISSING
    line["best_seed"] = members[best]["seed"] if best is not None else kr.MISSING
    line["truth_of_best"] = members[best]["truth_correctness"] if best is not None else kr.MISSING
    for name, value in describe(scores).items():
        line["score_" + name] = value
    for name, value in describe(truths).items():
        line["truth_" + name] = value
    out.append(line)
kr.write_tsv(snakemake.output[0], COLUMNS, out)
