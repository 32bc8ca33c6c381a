#!/usr/bin/env python3
"""Checks what workflow/tests/check_example.sh left in its directory:

  main/results     the workflow run on the test configuration
  again/results    one run done again with the same seed and thread count
  one-thread/...   the same run with one thread
  logs/*.log       Snakemake's output of every step, dry runs included
                   (options-dry-run.log: config.options.yaml with a stand-in
                   program; unknown-option.log: the same with a program that
                   lacks an option; clock-conflict.log: with a variant that
                   aligns the clocks of a pair that has a time shift)

Usage: check_results.py DIR CONFIG. Prints one line per check and a closing
"workflow: N passed, N failed"; exit status 1 when any check failed.
check_results.py --redone CONFIG prints the run to redo (setting/repN).
"""

import json
import math
import os
import re
import shlex
import subprocess
import sys
import zlib

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
README = os.path.join(HERE, os.pardir, os.pardir, "README.md")

# What runs.tsv must hold, written out here rather than taken from the
# workflow's scripts, so that a mix-up there shows: the columns, and for each
# score column the statistics file key it copies.
RUN_COLUMNS = ["pair", "measure", "alpha", "population", "generations", "variant", "replicate",
               "seed",
               "score", "node_score", "EC", "ICS", "S3", "DS3", "node_correctness",
               "truth_correctness", "generations_run", "end_reason", "wall_time_seconds"]
STATS_KEY_OF = {"score": "score", "node_score": "node_score", "EC": "EC_score",
                "ICS": "ICS_score", "S3": "S3_score", "DS3": "DS3_score",
                "node_correctness": "node_correctness"}


SETTING_COLUMNS = ["pair", "measure", "alpha", "population", "generations", "variant"]

# The keys a variant may set over the top level's.
VARIANT_KEYS = ["pairs", "measures", "alphas", "population_sizes", "generations", "threads",
                "runtime_minutes", "elite", "time_limit", "patience", "tolerance", "signatures",
                "init", "polish", "polish_every", "align_clocks", "anneal", "anneal_moves",
                "chains"]


class Failed(Exception):
    pass


# Readers of their own (not the workflow's), so that a fault there shows.
def read_stats(path):
    with open(path, encoding="utf-8") as f:
        lines = [line for line in f.read().split("\n") if line]
    stats = dict(line.split(" ") for line in lines)
    expect(list(stats) == ["generation", "score", "node_score", "EC_score", "ICS_score",
                           "S3_score", "DS3_score", "node_correctness", "elapsed_time"],
           "%s: keys %s" % (path, list(stats)))
    return stats


def read_record(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def read_tsv(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    expect(lines[-1] == "" and all(lines[:-1]), "%s: empty lines or no final newline" % path)
    header = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[1:-1]]
    expect(all(len(r) == len(header) for r in rows), "%s: ragged rows" % path)
    return header, [dict(zip(header, r)) for r in rows]


def setting_key(row):
    return tuple(row[c] for c in SETTING_COLUMNS)


def setting_id(pair, measure, alpha, population, generations, variant):
    text = "%s/%s/a%s_p%s_n%s" % (pair, measure, alpha, population, generations)
    return text if variant == "default" else text + "_" + variant


def setting_label(row):
    return setting_id(*setting_key(row))


def listed(value):
    return value if isinstance(value, list) else [value]


def variants_of(config):
    """Each variant's keys: the top level's with the variant's on top."""
    out = []
    for entry in config.get("variants") or [{"name": "default"}]:
        merged = {k: config.get(k) for k in VARIANT_KEYS}
        merged["pairs"] = None
        merged.update(entry)
        out.append(merged)
    return out


def expect(condition, message):
    if not condition:
        raise Failed(message)


def settings_of(config):
    """{setting id: its variant's keys}, in the workflow's order."""
    out = {}
    for variant in variants_of(config):
        for pair in config["pairs"]:
            if pair["name"] not in listed(variant.get("pairs") or [p["name"] for p in
                                                                   config["pairs"]]):
                continue
            similarity = "similarity" in pair or variant.get("signatures")
            for measure in listed(variant["measures"]):
                for alpha in listed(variant["alphas"]):
                    if not similarity and (float(alpha) != 1 or (variant.get("init") or 0) > 0):
                        continue
                    for population in listed(variant["population_sizes"]):
                        for generations in listed(variant["generations"]):
                            out[setting_id(pair["name"], measure, repr(float(alpha)), population,
                                           generations, variant["name"])] = variant
    return out


def expected_runtime(variant):
    if variant.get("runtime_minutes") is not None:
        return variant["runtime_minutes"]
    if variant.get("time_limit") is not None:
        return math.ceil(variant["time_limit"] * 1.25 / 60) + 5
    return 60


def option_pairs(words):
    """A command line's options as sorted (option, value or None) pairs; a
    value is the next word when it does not start with '-'."""
    out = []
    for k, word in enumerate(words):
        if word.startswith("-") and not re.match(r"^-[0-9.]", word):
            value = words[k + 1] if k + 1 < len(words) and (
                not words[k + 1].startswith("-") or re.match(r"^-[0-9.]", words[k + 1])) else None
            out.append((word, value))
    return sorted(out, key=lambda p: (p[0], p[1] or ""))


def dry_run_jobs(log_path):
    """The korvex_run jobs of a dry run's log (-p): {(setting id, replicate):
    (resources {name: value}, threads, argv)}."""
    with open(log_path, encoding="utf-8") as f:
        text = f.read()
    jobs = {}
    for block, command in re.findall(r"^rule korvex_run:\n(.*?)\n\n(.*?)\n", text, re.M | re.S):
        wildcards = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"wildcards: (.*)", block).group(1)))
        resources = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"resources: (.*)", block).group(1)))
        threads = re.search(r"^\s+threads: ([0-9]+)", block, re.M)
        argv = shlex.split(command.split(" > ")[0])
        jobs[(wildcards["setting"], int(wildcards["replicate"]))] = (
            resources, int(threads.group(1)) if threads else 1, argv)
    return jobs


def readme_recommended_line():
    """The options of the README's recommended command line, without the
    files (-G, -H, -o)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Aligning real networks", 1)[1]
    line = re.search(r"^ {4}(korvex -G .*)$", section, re.M).group(1)
    return [p for p in option_pairs(shlex.split(line)[1:]) if p[0] not in ("-G", "-H", "-o")]


def redone_run(config):
    """The run that check_example.sh redoes into again/ and one-thread/: the
    last setting's replicate 0."""
    return list(settings_of(config))[-1], 0


def run_files(results, setting, replicate):
    prefix = os.path.join(results, "runs", setting, "rep%d" % replicate)
    return {k: prefix + "_" + k for k in ("final_stats.txt", "final_alignment.txt",
                                          "final_visualize.sif", "run.json")}


def job_counts(log_path):
    """{rule: count} from the Job stats table of a Snakemake log; {} when it
    had nothing to do."""
    with open(log_path, encoding="utf-8") as f:
        text = f.read()
    if "Nothing to be done" in text:
        return {}
    match = re.search(r"^Job stats:\n.*\n-+.*\n((?:.+\n)+?)total", text, re.M)
    expect(match, "%s: no Job stats table" % log_path)
    counts = {}
    for line in match.group(1).splitlines():
        fields = line.split()
        counts[fields[0]] = int(fields[1])
    return counts


def stats_without_time(path):
    stats = read_stats(path)
    stats.pop("elapsed_time")
    return stats


class Check:
    def __init__(self, top, config_path):
        self.top = top
        with open(config_path, encoding="utf-8") as f:
            self.config = yaml.safe_load(f)
        self.results = os.path.join(top, "main", "results")
        self.settings = settings_of(self.config)
        self.replicates = self.config["replicates"]
        self.has_truth = all("truth" in p for p in self.config["pairs"])

    def table_matches_runs(self):
        header, rows = read_tsv(os.path.join(self.results, "runs.tsv"))
        expect(header == RUN_COLUMNS, "runs.tsv columns %s" % header)
        expect(len(rows) == len(self.settings) * self.replicates,
               "runs.tsv has %d rows, expected %d" % (len(rows), len(self.settings) * self.replicates))
        seen = set()
        for row in rows:
            setting = setting_label(row)
            replicate = int(row["replicate"])
            expect(setting in self.settings and replicate < self.replicates,
                   "unexpected row %s rep %d" % (setting, replicate))
            seen.add((setting, replicate))
            files = run_files(self.results, setting, replicate)
            stats = read_stats(files["final_stats.txt"])
            for column, key in STATS_KEY_OF.items():
                expect(row[column] == stats[key],
                       "%s rep %d: %s is %s in runs.tsv, %s in the statistics file"
                       % (setting, replicate, column, row[column], stats[key]))
            record = read_record(files["run.json"])
            expect(int(row["seed"]) == record["seed"] and record["seeded"] is True,
                   "%s rep %d: seed %s, run record %s" % (setting, replicate, row["seed"], record["seed"]))
            expect(int(row["generations_run"]) == record["generations_run"]
                   == int(stats["generation"]),
                   "%s rep %d: generations run differ" % (setting, replicate))
            expect(row["end_reason"] == record["end_reason"]
                   and row["end_reason"] in ("generations", "stopping-rule", "time-limit"),
                   "%s rep %d: end reason %s" % (setting, replicate, row["end_reason"]))
            expect(float(row["wall_time_seconds"]) == record["wall_time_seconds"],
                   "%s rep %d: wall time differs" % (setting, replicate))
            truth = record["truth_correctness"]
            if self.has_truth:
                expect(truth is not None and 0 <= truth <= 1
                       and float(row["truth_correctness"]) == truth,
                       "%s rep %d: truth correctness %s, run record %s"
                       % (setting, replicate, row["truth_correctness"], truth))
            expect(len(record["best_scores"]) == record["generations_run"] + 1,
                   "%s rep %d: %d best scores for %d generations"
                   % (setting, replicate, len(record["best_scores"]), record["generations_run"]))
        expect(len(seen) == len(rows), "runs.tsv repeats a run")
        expect(len({r["seed"] for r in rows}) == len(rows), "two runs share a seed")

    def summary_matches_table(self):
        _, rows = read_tsv(os.path.join(self.results, "runs.tsv"))
        header, summary = read_tsv(os.path.join(self.results, "summary.tsv"))
        expect(sorted(setting_label(s) for s in summary) == sorted(self.settings),
               "summary.tsv settings %s" % [setting_label(s) for s in summary])
        for line in summary:
            members = [r for r in rows if setting_key(r) == setting_key(line)]
            scores = [float(r["score"]) for r in members]
            expect(int(line["runs"]) == len(members) == self.replicates,
                   "%s: runs %s" % (setting_label(line), line["runs"]))
            expect(abs(float(line["score_best"]) - max(scores)) < 1e-6
                   and abs(float(line["score_min"]) - min(scores)) < 1e-6
                   and abs(float(line["score_max"]) - max(scores)) < 1e-6,
                   "%s: best/min/max are not those of runs.tsv" % setting_label(line))
            ordered = [float(line["score_" + k]) for k in ("min", "q1", "median", "q3", "max")]
            expect(ordered == sorted(ordered), "%s: min <= q1 <= median <= q3 <= max fails: %s"
                   % (setting_label(line), ordered))
            best = [r for r in members if r["replicate"] == line["best_replicate"]]
            expect(best and float(best[0]["score"]) == max(scores)
                   and best[0]["seed"] == line["best_seed"],
                   "%s: best replicate %s is not the best run" % (setting_label(line),
                                                                line["best_replicate"]))
            if self.has_truth:
                truths = [float(r["truth_correctness"]) for r in members]
                expect(abs(float(line["truth_best"]) - max(truths)) < 1e-6
                       and abs(float(line["truth_min"]) - min(truths)) < 1e-6,
                       "%s: truth statistics are not those of runs.tsv" % setting_label(line))

    def _compare_with_main(self, other):
        setting, replicate = redone_run(self.config)
        a = run_files(self.results, setting, replicate)
        b = run_files(os.path.join(self.top, other, "results"), setting, replicate)
        with open(a["final_alignment.txt"], "rb") as f:
            first = f.read()
        with open(b["final_alignment.txt"], "rb") as f:
            second = f.read()
        expect(first and first == second,
               "%s rep %d: final alignments differ between main/ and %s/" % (setting, replicate, other))
        expect(stats_without_time(a["final_stats.txt"]) == stats_without_time(b["final_stats.txt"]),
               "%s rep %d: final statistics differ between main/ and %s/" % (setting, replicate, other))
        ra, rb = read_record(a["run.json"]), read_record(b["run.json"])
        expect(ra["seed"] == rb["seed"] and ra["best_scores"] == rb["best_scores"],
               "%s rep %d: seed or best scores differ between main/ and %s/" % (setting, replicate, other))
        return ra, rb

    def same_seed_same_run(self):
        self._compare_with_main("again")

    def thread_count_does_not_matter(self):
        ra, rb = self._compare_with_main("one-thread")
        expect(ra["threads"] != rb["threads"],
               "both runs used %d threads; the test config must ask for more than one" % ra["threads"])

    def different_seeds_differ(self):
        # The quality options find the correct alignment on the example pair
        # from every seed (the seeded members hold it from the start), so
        # only the plain search's replicates must show their own seeds.
        for setting, variant in self.settings.items():
            if variant.get("signatures") or variant.get("polish"):
                continue
            alignments, scores = set(), set()
            for replicate in range(self.replicates):
                files = run_files(self.results, setting, replicate)
                with open(files["final_alignment.txt"], "rb") as f:
                    alignments.add(f.read())
                scores.add(tuple(read_record(files["run.json"])["best_scores"]))
            expect(len(alignments) == self.replicates or len(scores) == self.replicates,
                   "%s: replicates with different seeds ran the same search" % setting)

    def plots_are_png(self):
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.image
        paths = [os.path.join(self.results, "plots", "summary.png")]
        paths += [os.path.join(self.results, "plots", "convergence", s + ".png") for s in self.settings]
        for path in paths:
            with open(path, "rb") as f:
                data = f.read()
            expect(data[:8] == b"\x89PNG\r\n\x1a\n", "%s: no PNG signature" % path)
            # Walk the chunks: IHDR first, every CRC right, IEND last.
            pos, names = 8, []
            while pos < len(data):
                expect(pos + 12 <= len(data), "%s: chunk cut short" % path)
                length = int.from_bytes(data[pos:pos + 4], "big")
                name = data[pos + 4:pos + 8]
                body = data[pos + 8:pos + 8 + length]
                crc = int.from_bytes(data[pos + 8 + length:pos + 12 + length], "big")
                expect(zlib.crc32(name + body) == crc, "%s: bad CRC in %r" % (path, name))
                names.append(name)
                pos += 12 + length
            expect(names[0] == b"IHDR" and names[-1] == b"IEND", "%s: chunks %s" % (path, names))
            width = int.from_bytes(data[16:20], "big")
            height = int.from_bytes(data[20:24], "big")
            pixels = matplotlib.image.imread(path)
            expect(pixels.shape[:2] == (height, width) and width >= 200 and height >= 200,
                   "%s: %dx%d image, decoded %s" % (path, width, height, pixels.shape))
            # A picture, not a blank canvas.
            expect(float(pixels.std()) > 0.01, "%s: the image is blank" % path)

    def reruns_only_what_changed(self):
        logs = os.path.join(self.top, "logs")
        unchanged = job_counts(os.path.join(logs, "dry-unchanged.log"))
        expect(unchanged == {}, "nothing changed, yet Snakemake would run %s" % unchanged)
        more = job_counts(os.path.join(logs, "dry-more-replicates.log"))
        expect(more.get("korvex_run") == len(self.settings),
               "one more replicate: %s korvex runs instead of %d"
               % (more.get("korvex_run"), len(self.settings)))
        threads = job_counts(os.path.join(logs, "dry-threads.log"))
        expect(threads == {}, "another thread count, yet Snakemake would run %s" % threads)
        # A new top-level time limit redoes the runs of every variant that
        # takes it from there, and none of a variant that sets its own.
        changed = job_counts(os.path.join(logs, "dry-time-limit.log"))
        inheriting = [s for s, v in self.settings.items()
                      if "time_limit" not in self.variant_entry(v["name"])]
        expect(0 < len(inheriting) < len(self.settings), "the test config needs both kinds")
        expect(changed.get("korvex_run") == len(inheriting) * self.replicates,
               "a new time limit: %s korvex runs instead of %d"
               % (changed.get("korvex_run"), len(inheriting) * self.replicates))

    def variant_entry(self, name):
        for entry in self.config.get("variants") or [{"name": "default"}]:
            if entry["name"] == name:
                return entry
        raise Failed("no variant %s" % name)

    def slurm_dry_run_asks_for_the_estimate(self):
        log = os.path.join(self.top, "logs", "slurm-dry-run.log")
        with open(log, encoding="utf-8") as f:
            expect("This was a dry-run" in f.read(), "the Slurm dry run did not finish")
        counts = job_counts(log)
        expect(counts.get("korvex_run") == len(self.settings) * self.replicates,
               "Slurm dry run: %s korvex runs" % counts.get("korvex_run"))
        jobs = dry_run_jobs(log)
        expect(len(jobs) == counts["korvex_run"], "Slurm dry run: %d job descriptions" % len(jobs))
        factor = self.config["memory_factor"]
        margin = self.config["memory_margin_mb"]
        for (setting, replicate), (resources, threads, argv) in jobs.items():
            variant = self.settings[setting]
            expect("mem_mb" in resources and "runtime" in resources,
                   "Slurm dry run: no mem_mb or runtime for %s" % setting)
            expect(threads == variant["threads"] and argv[argv.index("-t") + 1] == str(threads),
                   "%s: %d threads, -t %s, the variant asks for %d"
                   % (setting, threads, argv[argv.index("-t") + 1], variant["threads"]))
            # The program's own estimate for exactly this command line.
            argv = [a for a in argv if a != "--progress"] + ["--estimate-memory"]
            done = subprocess.run(argv, cwd=os.path.join(self.top, "slurm"), text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            found = re.findall(r"^estimated memory: ([0-9]+) MiB$", done.stdout, re.M)
            expect(done.returncode == 0 and len(found) == 1,
                   "%s printed no estimate: %s" % (shlex.join(argv), done.stdout + done.stderr))
            wanted = math.ceil(int(found[0]) * factor) + margin
            expect(int(resources["mem_mb"]) == wanted,
                   "Slurm dry run asks for mem_mb=%s, estimate %s MiB gives %d"
                   % (resources["mem_mb"], found[0], wanted))
            minutes = expected_runtime(variant)
            expect(int(resources["runtime"]) == minutes,
                   "Slurm dry run asks for runtime=%s, expected %d" % (resources["runtime"], minutes))

    def recommended_line_is_the_readmes(self):
        """The example's recommended variant runs the README's line exactly:
        the jobs the Slurm profile would submit, and the runs made."""
        wanted = readme_recommended_line()
        setting = [s for s, v in self.settings.items() if v["name"] == "recommended"]
        expect(len(setting) == 1, "the test config has no recommended setting: %s" % setting)
        ignored = ("-G", "-H", "-o", "--seed", "--truth", "--progress")
        jobs = dry_run_jobs(os.path.join(self.top, "logs", "slurm-dry-run.log"))
        for replicate in range(self.replicates):
            argv = jobs[(setting[0], replicate)][2]
            got = [p for p in option_pairs(argv[1:]) if p[0] not in ignored]
            expect(got == wanted, "job %s rep %d runs %s, the README recommends %s"
                   % (setting[0], replicate, got, wanted))
            record = read_record(run_files(self.results, setting[0], replicate)["run.json"])
            ran = [p for p in option_pairs(record["command_line"][1:]) if p[0] not in ignored]
            # Run locally on two cores, the runs had fewer threads.
            expect([p for p in ran if p[0] != "-t"] == [p for p in wanted if p[0] != "-t"],
                   "run %s rep %d ran %s" % (setting[0], replicate, ran))

    def every_option_key_reaches_the_command_line(self):
        """config.options.yaml dry-run with a stand-in program: each job's
        options, written out here key by key."""
        jobs = dry_run_jobs(os.path.join(self.top, "logs", "options-dry-run.log"))
        raw = [("--format", "sociopatterns"), ("--window", "20"), ("--time-shift", "3600"),
               ("--anchors", "truth_alignment.txt")]
        mixed = [("--format-G", "contacts"), ("--format-H", "csv"),
                 ("--columns", "start,end,source,target"), ("--align-clocks", None)]
        plain = [("-e", "0.25"), ("--time-limit", "30"), ("--patience", "10"),
                 ("--tolerance", "0.001")]
        quality = [("-e", "0.25"), ("--patience", "10"), ("--tolerance", "0.001"),
                   ("--signatures", None), ("--init", "5"), ("--polish", None),
                   ("--polish-every", "2"), ("--anneal-moves", "100"), ("--chains", "2")]
        base = [("-m", "DS3"), ("-p", "20"), ("-n", "5")]
        similarity = [("-d", "similarity.txt")]
        expected = {
            "raw/DS3/a1.0_p20_n5": (base + similarity + [("-a", "1.0")] + plain + raw, 1, 6),
            "raw/DS3/a0.5_p20_n5": (base + similarity + [("-a", "0.5")] + plain + raw, 1, 6),
            "mixed/DS3/a1.0_p20_n5": (base + plain + mixed, 1, 6),
            # With signatures, alpha 1 (the program's default) is not passed.
            "raw/DS3/a1.0_p20_n5_quality": (base + quality + raw, 4, 9),
            "raw/DS3/a0.5_p20_n5_quality": (base + [("-a", "0.5")] + quality + raw, 4, 9),
            "mixed/DS3/a1.0_p20_n5_quality": (base + quality + mixed, 4, 9),
            "mixed/DS3/a0.5_p20_n5_quality": (base + [("-a", "0.5")] + quality + mixed, 4, 9),
            # The pair and the variant both align clocks: the option once.
            "mixed/DS3/a1.0_p20_n5_clocks": (base + plain + mixed, 1, 6),
        }
        expect(sorted(s for s, _ in jobs) == sorted(expected),
               "options dry run: settings %s" % sorted(s for s, _ in jobs))
        for (setting, _), (resources, threads, argv) in jobs.items():
            options, want_threads, minutes = expected[setting]
            got = [(o, os.path.basename(v) if o in ("-d", "--anchors") else v)
                   for o, v in option_pairs(argv[1:])
                   if o not in ("-G", "-H", "-o", "--seed", "--progress", "-t")]
            expect(got == option_pairs([w for p in options for w in p if w is not None]),
                   "%s: options %s" % (setting, got))
            # The stand-in estimates a MiB per word: the job's words, with
            # --estimate-memory in place of --progress.
            expect((threads, int(resources["runtime"]), int(resources["mem_mb"]))
                   == (want_threads, minutes, math.ceil((len(argv) - 1) * 1.5) + 100),
                   "%s: threads %d, runtime %s, mem_mb %s" % (setting, threads,
                                                              resources["runtime"],
                                                              resources["mem_mb"]))

    def refusals_come_at_once(self):
        """A program without an option the configuration uses, and a time
        shift with clocks to align, are refused before any job."""
        for log, message in [
                ("unknown-option.log",
                 "does not know --anchors (pair raw: anchors): its --help does not list it"),
                ("clock-conflict.log",
                 "pair raw has a time_shift, and align_clocks is asked for it (variant "
                 "clocks): korvex takes one or the other")]:
            with open(os.path.join(self.top, "logs", log), encoding="utf-8") as f:
                text = f.read()
            expect(message in text and "rule korvex_run" not in text,
                   "%s: %s" % (log, text[-500:]))


def run_checks(check, names, label, errors=()):
    """Runs each named check of `check`, prints ok or FAIL a line each and a
    count, and exits with 1 if any failed. A check fails by raising Failed,
    an OSError, ValueError or KeyError, or one of `errors`."""
    passed = failed = 0
    for name in names:
        try:
            getattr(check, name)()
        except (Failed, OSError, ValueError, KeyError) + tuple(errors) as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%s: %d passed, %d failed" % (label, passed, failed))
    sys.exit(1 if failed else 0)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--redone":
        with open(sys.argv[2], encoding="utf-8") as f:
            print("%s/rep%d" % redone_run(yaml.safe_load(f)))
        return
    if len(sys.argv) != 3:
        sys.exit("usage: check_results.py DIR CONFIG | --redone CONFIG")
    check = Check(sys.argv[1], sys.argv[2])
    names = ["table_matches_runs", "summary_matches_table", "same_seed_same_run",
             "thread_count_does_not_matter", "different_seeds_differ", "plots_are_png",
             "reruns_only_what_changed", "slurm_dry_run_asks_for_the_estimate",
             "recommended_line_is_the_readmes", "every_option_key_reaches_the_command_line",
             "refusals_come_at_once"]
    run_checks(check, names, "workflow", (json.JSONDecodeError,))


if __name__ == "__main__":
    main()
