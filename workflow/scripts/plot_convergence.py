"""Rule plot_convergence: the best score after every generation of each
replicate of one setting, from the run records."""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

sys.path.insert(0, snakemake.scriptdir)
import korvex_results as kr  # noqa: E402
from korvex_tools.stats import best_scores  # noqa: E402

fig, ax = plt.subplots(figsize=(8, 5))
records = [kr.read_run_record(p) for p in snakemake.input.records]
for replicate, (path, record) in enumerate(zip(snakemake.input.records, records)):
    scores = best_scores(record, path)
    ax.plot(range(len(scores)), scores, linewidth=1,
            label="replicate %d (seed %d)" % (replicate, record["seed"]))
ax.set_title(snakemake.params.title)
ax.set_xlabel("generation")
ax.set_ylabel("best score")
ax.grid(True, alpha=0.3)
if len(records) <= 12:
    ax.legend(fontsize="small")
fig.tight_layout()
fig.savefig(snakemake.output[0], format="png", dpi=100)
