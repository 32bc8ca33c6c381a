"""Rule plot_summary: the final scores of every setting's replicates, one
panel per measure (scores of different measures are not comparable), and
the truth correctness below where some pair has a truth alignment."""

import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, snakemake.scriptdir)
import korvex_results as kr  # noqa: E402

_, rows = kr.read_tsv(snakemake.input[0])
measures = list(dict.fromkeys(r["measure"] for r in rows))
has_truth = any(r["truth_correctness"] != kr.MISSING for r in rows)
quantities = [("score", "final score")] + ([("truth_correctness", "truth correctness")]
                                           if has_truth else [])

settings = {m: list(dict.fromkeys(kr.setting_key(r) for r in rows if r["measure"] == m))
            for m in measures}
widest = max(len(s) for s in settings.values())
fig, axes = plt.subplots(len(quantities), len(measures), squeeze=False,
                         figsize=(max(4, 1.0 + 0.6 * widest) * len(measures),
                                  4.5 * len(quantities)))
for column, measure in enumerate(measures):
    keys = settings[measure]
    for line, (field, label) in enumerate(quantities):
        ax = axes[line][column]
        data = []
        for key in keys:
            values = [kr.parse_number(r[field]) for r in rows if kr.setting_key(r) == key]
            data.append([v for v in values if math.isfinite(v)])
        positions = range(1, len(keys) + 1)
        ax.boxplot([d if d else [math.nan] for d in data], positions=positions, widths=0.5,
                   showfliers=False)
        for x, values in zip(positions, data):
            # Replicates spread a little sideways so that equal values show.
            n = len(values)
            offsets = [0.3 * (i / (n - 1) - 0.5) if n > 1 else 0.0 for i in range(n)]
            ax.scatter([x + o for o in offsets], values, s=12, alpha=0.7, zorder=3)
        ax.set_xticks(list(positions))
        ax.set_xticklabels(["%s a%s p%s n%s%s" % (k[0], k[2], k[3], k[4],
                                                  "" if k[5] == "default" else " " + k[5])
                            for k in keys],
                           rotation=45, ha="right", fontsize="small")
        ax.set_title("%s: %s" % (measure, label))
        ax.set_ylabel(label)
        ax.grid(True, axis="y", alpha=0.3)
fig.tight_layout()
fig.savefig(snakemake.output[0], format="png", dpi=100)
