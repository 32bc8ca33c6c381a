"""Tests of tools/korvex-differ-table: the day pairs it cuts from multi-day
data sets, and (when the program is built) the best-known table it keeps."""

import collections
import importlib.machinery
import importlib.util
import os
import random
import re
import shlex
import subprocess
import tempfile
import unittest

from support import REPO_DIR, TOOLS_DIR, korvex_bin, read_network, read_pairs, run_tool

from korvex_tools.contacts import read_contacts

TABLE = os.path.join(TOOLS_DIR, "korvex-differ-table")
DAY = 86400


def load_tool():
    loader = importlib.machinery.SourceFileLoader("korvex_differ_table", TABLE)
    module_spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


tool = load_tool()


def school_days(days, people, origin=1000, seed=1):
    """Random contacts among `people` on `days` days, 08:00 to 16:00 after
    `origin` each day (a night without contacts between), one person absent
    each day in turn, so that the days differ as real ones do."""
    rng = random.Random(seed)
    contacts = []
    for d in range(days):
        present = [p for k, p in enumerate(people) if days == 1 or k % days != d]
        for hour in range(8, 16):
            for _ in range(len(present) // 3):
                a, b = rng.sample(present, 2)
                t = origin + d * DAY + hour * 3600 + 20 * rng.randrange(180)
                contacts.append((str(t), str(t + 20 * rng.randrange(1, 4)), a, b))
    contacts.sort(key=lambda c: int(c[0]))
    return contacts


class DaysTest(unittest.TestCase):
    def test_days_are_cut_in_the_middle_of_the_quiet_night(self):
        contacts = school_days(3, ["p%d" % i for i in range(9)])
        origin, phase = tool.quiet_phase(contacts)
        self.assertEqual(origin, min(int(c[0]) for c in contacts))
        # The night runs from 16:00 to 08:00: its middle, midnight, is 16 h
        # after 08:00; the 3-hour windows around it hold nothing.
        off = (origin + phase - 1000) % DAY
        self.assertLess(min(off, DAY - off), 1800)
        days, cut = tool.cut_days(contacts)
        self.assertEqual(sorted(days), [1, 2, 3])
        self.assertEqual(sum(len(v) for v in days.values()), len(contacts))
        for d, lines in days.items():
            for t0, _, _, _ in lines:
                self.assertTrue(cut + (d - 1) * DAY <= int(t0) < cut + d * DAY, (d, t0))

    def test_a_day_without_contacts_keeps_its_calendar_number(self):
        contacts = school_days(3, ["p%d" % i for i in range(9)])
        without_second = [c for c in contacts if not (1000 + DAY <= int(c[0]) < 1000 + 2 * DAY)]
        days, _ = tool.cut_days(without_second)
        self.assertEqual(sorted(days), [1, 3])


def write_data(directory):
    """Small stand-ins for the six data sets the pairs are cut from."""
    sets = {"high_school_2013": 3, "hospital_ward": 2, "hypertext2009": 2,
            "primary_school": 2, "sfhh_conference": 2}
    for name, days in sets.items():
        people = ["%s%d" % (name[:2], i) for i in range(24)]
        write(os.path.join(directory, "sp_%s.txt" % name),
              school_days(days, people, seed=len(name)))
    # Infectious: different visitors every day, the busiest two days 3 and 4.
    contacts = []
    for d, visitors in enumerate([5, 6, 9, 8, 4]):
        contacts += school_days(1, ["v%d_%d" % (d, i) for i in range(visitors)],
                                origin=1000 + d * DAY, seed=d)
    write(os.path.join(directory, "sp_infectious.txt"), contacts)


def write(path, contacts):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# test data\n")
        for c in contacts:
            f.write("%s %s %s %s\n" % c)


class PairsTest(unittest.TestCase):
    def test_make_pairs_writes_renamed_days_with_the_people_of_both(self):
        with tempfile.TemporaryDirectory(prefix="korvex-dt-test-") as tmp:
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            write_data(data)
            outputs = []
            for run in ("a", "b"):
                out = os.path.join(tmp, run)
                status, _, err = run_tool(TABLE, ["--make-pairs", out, "--data", data, "--quiet"])
                self.assertEqual(status, 0, err)
                outputs.append(out)
            pairs = tool.read_pair_list(os.path.join(outputs[0], "pairs.txt"))
            self.assertEqual([p[0] for p in pairs], [
                "high_school_2013 days 1-2", "high_school_2013 days 2-3",
                "hospital_ward days 1-2", "hypertext2009 days 1-2", "primary_school days 1-2",
                "sfhh_conference days 1-2", "infectious days 3-4",
                "hypertext2009 day 1 - sfhh_conference day 1"])
            source = read_network(os.path.join(data, "sp_high_school_2013.txt"))
            for label, first, second, truth in pairs:
                a, b = read_network(first), read_network(second)
                truth_pairs = [tuple(p) for p in read_pairs(truth)]
                names_a = {n for c in a for n in c[2:]}
                names_b = {n for c in b for n in c[2:]}
                self.assertFalse(names_a & names_b, label)  # the second is renamed
                self.assertTrue({x for x, _ in truth_pairs} <= names_a, label)
                self.assertTrue({y for _, y in truth_pairs} <= names_b, label)
                # After the move both networks lie within one day from the
                # first one's cut, the time of day lined up.
                data_set = label.split()[0]
                _, cut = tool.cut_days(read_contacts(os.path.join(data, "sp_%s.txt" % data_set)))
                day = int(label.split()[2].split("-")[0]) if "days" in label else 1
                for c in a + b:
                    self.assertEqual((c[0] - cut) // DAY, day - 1, (label, c))
                if label == "high_school_2013 days 2-3":
                    # The second network is day 3 moved back one day, under
                    # the new names of the people present on days 2 and 3.
                    back = {y: x for x, y in truth_pairs}
                    day3 = collections.Counter(
                        (t0 - DAY, t1 - DAY, frozenset((x, y))) for t0, t1, x, y in source
                        if 1000 + 2 * DAY <= t0 and x in back.values() and y in back.values())
                    self.assertGreater(sum(day3.values()), 10)
                    moved = collections.Counter(
                        (t0, t1, frozenset((back[x], back[y]))) for t0, t1, x, y in b
                        if x in back and y in back)
                    self.assertEqual(moved, day3)
                    self.assertEqual(len(truth_pairs), 8)  # a third absent each day
                if label.startswith("infectious") or " - " in label:
                    self.assertEqual(truth_pairs, [], label)
            for name in sorted(os.listdir(outputs[0])):
                with open(os.path.join(outputs[0], name), "rb") as f, \
                        open(os.path.join(outputs[1], name), "rb") as g:
                    self.assertEqual(f.read(), g.read(), name)

    def test_budgets_grow_with_the_smaller_network(self):
        self.assertEqual(tool.expand("-p 10 --anneal-moves {400*nd} -n {2*nd}", 30),
                         "-p 10 --anneal-moves 12000 -n 60")
        self.assertEqual(tool.expand("-p 10", 30), "-p 10")

    def test_the_committed_best_known_table_names_how_to_make_every_entry(self):
        best = tool.read_best(os.path.join(TOOLS_DIR, "differ-best-known.tsv"))
        self.assertTrue(best)
        for (pair, measure), row in best.items():
            options = shlex.split(row["options"])
            self.assertTrue(0.0 < row["score"] <= 1.0, pair)
            self.assertNotEqual(row["command"], "?", pair)
            self.assertTrue(row["build"] and row["seed"].isdigit(), pair)
            self.assertEqual(options[:2], ["-m", measure], pair)
            self.assertFalse({"-G", "-H", "-o", "--seed"} & set(options), pair)

    def test_the_recommended_line_is_the_readmes(self):
        with open(os.path.join(REPO_DIR, "README.md"), encoding="utf-8") as f:
            section = f.read().split("## Aligning real networks", 1)[1]
        line = re.search(r"^ {4}korvex -G \S+ -H \S+ -o \S+ -m DS3 (.*)$", section, re.M).group(1)
        self.assertEqual(tool.COMMANDS["recommended"], line)


@unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
class BestKnownTest(unittest.TestCase):
    def test_the_best_verified_run_of_each_pair_and_measure_is_kept_and_reproduces(self):
        with tempfile.TemporaryDirectory(prefix="korvex-dt-test-") as tmp:
            data = os.path.join(tmp, "data")
            os.mkdir(data)
            write_data(data)
            pairs = os.path.join(tmp, "pairs")
            status, _, err = run_tool(TABLE, ["--make-pairs", pairs, "--data", data, "--quiet"])
            self.assertEqual(status, 0, err)
            best = os.path.join(tmp, "best.tsv")
            common = ["--pairs", os.path.join(pairs, "pairs.txt"), "--only", "hospital",
                      "--korvex", korvex_bin(), "--commands", "", "--measures", "DS3,S3",
                      "--work", os.path.join(tmp, "work"), "--best", best, "--quiet"]
            weak = ["--command", "weak=-p 4 -n 1", "--seeds", "1"]
            status, out, err = run_tool(TABLE, common + weak + ["--update-best"])
            self.assertEqual(status, 0, err)
            first = tool.read_best(best)
            self.assertEqual(sorted(first), [("hospital_ward days 1-2", "DS3"),
                                             ("hospital_ward days 1-2", "S3")])
            strong = ["--command", "strong=-p 20 -n 20 --anneal-moves {500*nd}", "--seeds", "1,2"]
            status, out, err = run_tool(TABLE, common + weak + strong + ["--update-best"])
            self.assertEqual(status, 0, err)
            kept = tool.read_best(best)
            for key, row in kept.items():
                self.assertGreaterEqual(row["score"], first[key]["score"], key)
                self.assertIn(row["options"].split()[1], key)  # -m MEASURE first
            # The best known is the highest score of any run so far.
            for (label, measure), row in kept.items():
                highest = 0.0
                for line in out.splitlines():
                    if line.startswith("| %s | %s |" % (label, measure)):
                        cell = line.split("|")[4].split("/")[0]
                        highest = max(highest, max(float(x) for x in re.findall(r"[0-9.]+",
                                                                                 cell)))
                self.assertEqual("%.4f" % row["score"], "%.4f" % highest, (label, measure))
            # Each table row is that command's score over the best known.
            self.assertRegex(out, r"\| hospital_ward days 1-2 \| S3 \| strong \| [0-9.]+ "
                                  r"\([0-9.]+-[0-9.]+\) / [0-9.]+ \| [0-9.]+")
            # A row's options and seed give its score again.
            label, measure = "hospital_ward days 1-2", "S3"
            row = kept[(label, measure)]
            first_file, second_file = [p for p in tool.read_pair_list(
                os.path.join(pairs, "pairs.txt")) if p[0] == label][0][1:3]
            prefix = os.path.join(tmp, "again")
            done = subprocess.run([korvex_bin(), "-G", first_file, "-H", second_file, "-o", prefix]
                                  + shlex.split(row["options"]) + ["--seed", row["seed"]],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(prefix + "_final_stats.txt", encoding="utf-8") as f:
                stats = dict(line.split() for line in f if len(line.split()) == 2)
            self.assertEqual(float(stats["S3_score"]), row["score"])
            # --show-best gives the table as Markdown, a row a pair.
            status, shown, err = run_tool(TABLE, ["--pairs", os.path.join(pairs, "pairs.txt"),
                                                  "--only", "hospital", "--best", best,
                                                  "--show-best"])
            self.assertEqual(status, 0, err)
            self.assertIn("| hospital_ward days 1-2 | %.4f (%s, seed %s) | %.4f (" % (
                kept[(label, "DS3")]["score"], kept[(label, "DS3")]["command"],
                kept[(label, "DS3")]["seed"], kept[(label, "S3")]["score"]), shown)
            # --reuse-only tabulates what was run without running anything.
            status, again, err = run_tool(TABLE, common + strong + ["--reuse-only"])
            self.assertEqual(status, 0, err)
            self.assertIn("| hospital_ward days 1-2 | DS3 | strong |", again)


if __name__ == "__main__":
    unittest.main()
