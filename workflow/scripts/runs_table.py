"""Rule runs_table: one row per run, from its final statistics file and run
record, in the order of the configuration."""

import sys

sys.path.insert(0, snakemake.scriptdir)
import korvex_results as kr  # noqa: E402

rows = []
for run, stats_path, record_path in zip(snakemake.params.runs, snakemake.input.stats,
                                        snakemake.input.records):
    stats = kr.read_final_stats(stats_path)
    record = kr.read_run_record(record_path)
    row = dict(run)
    row["seed"] = kr.number_text(record["seed"])
    for column in kr.SCORE_COLUMNS:
        row[column] = stats[kr.STATS_KEY_OF[column]]
    row["truth_correctness"] = kr.number_text(record["truth_correctness"])
    row["generations_run"] = kr.number_text(record["generations_run"])
    row["end_reason"] = record["end_reason"]
    row["wall_time_seconds"] = kr.number_text(record["wall_time_seconds"])
    rows.append(row)
kr.write_tsv(snakemake.output[0], kr.RUN_COLUMNS, rows)
