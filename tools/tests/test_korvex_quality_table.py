"""Tests of tools/korvex-quality-table: the derived copies it makes, and (when
the program is built) the table it measures on the bundled example pair."""

import collections
import os
import re
import shutil
import tempfile
import unittest

from support import (REPO_DIR, TABLE, korvex_bin, load_tool, read_network, read_pairs,
                     run_tool)
EXAMPLE = os.path.join(REPO_DIR, "examples", "contacts.txt")
EXAMPLE_SECOND = os.path.join(REPO_DIR, "examples", "contacts_perturbed.txt")
EXAMPLE_TRUTH = os.path.join(REPO_DIR, "examples", "truth_alignment.txt")


tool = load_tool(TABLE)


def key(t_start, t_end, a, b):
    return (int(t_start), int(t_end), frozenset((a, b)))


class CopiesTest(unittest.TestCase):
    def setUp(self):
        self.contacts = tool.read_contacts(EXAMPLE)

    def test_perturbed_keeps_names_and_durations_and_moves_times_within_the_jitter(self):
        for drop, jitter in [(0.1, 0), (0.2, 20)]:
            with self.subTest(drop=drop, jitter=jitter):
                copy = tool.perturbed(self.contacts, drop, jitter, 5)
                self.assertEqual(copy, tool.perturbed(self.contacts, drop, jitter, 5))
                self.assertNotEqual(copy, tool.perturbed(self.contacts, drop, jitter, 6))
                kept = len(copy) / len(self.contacts)
                self.assertAlmostEqual(kept, 1 - drop, delta=0.03)
                # Every line is an original line (same pair, same duration),
                # shifted by at most the jitter; with no jitter, unshifted.
                by_pair = collections.defaultdict(list)
                for t0, t1, a, b in self.contacts:
                    by_pair[(frozenset((a, b)), int(t1) - int(t0))].append(int(t0))
                shifts = set()
                for t0, t1, a, b in copy:
                    starts = by_pair[(frozenset((a, b)), int(t1) - int(t0))]
                    shift = min((int(t0) - s for s in starts), key=abs)
                    self.assertLessEqual(abs(shift), jitter, (t0, t1, a, b))
                    shifts.add(shift)
                if jitter:
                    self.assertGreater(len(shifts), jitter)
                if not jitter:
                    # The kept lines are shuffled, not left in file order.
                    index = {c: i for i, c in enumerate(self.contacts)}
                    order = [index[c] for c in copy]
                    self.assertNotEqual(order, sorted(order))

    def test_renamed_is_the_same_network_under_a_fresh_one_to_one_naming(self):
        copy, fresh = tool.renamed(self.contacts, 9)
        self.assertEqual(len(set(fresh.values())), len(fresh))
        self.assertFalse(set(fresh.values()) & set(fresh))
        back = {new: old for old, new in fresh.items()}
        self.assertEqual(collections.Counter(key(t0, t1, a, b) for t0, t1, a, b in self.contacts),
                         collections.Counter(key(t0, t1, back[a], back[b])
                                             for t0, t1, a, b in copy))
        self.assertNotEqual([(t0, t1) for t0, t1, _, _ in copy][:50],
                            [(t0, t1) for t0, t1, _, _ in self.contacts][:50])

    def test_make_copies_writes_every_pair_reproducibly(self):
        with tempfile.TemporaryDirectory(prefix="korvex-qt-test-") as tmp:
            data = os.path.join(tmp, "data")
            os.makedirs(os.path.join(data, "derived"))
            for n in tool.SMALL_SETS + [tool.INFECTIOUS]:
                shutil.copy(EXAMPLE, os.path.join(data, "sp_%s.txt" % n))
            for n in tool.SMALL_SETS:
                shutil.copy(EXAMPLE_SECOND, os.path.join(data, "derived", "sp_%s.perturbed.txt" % n))
            outputs = []
            for name in ("a", "b"):
                out = os.path.join(tmp, name)
                status, _, err = run_tool(TABLE, ["--make-copies", out, "--data", data, "--quiet"])
                self.assertEqual(status, 0, err)
                outputs.append(out)
            pairs = tool.read_pair_list(os.path.join(outputs[0], "pairs.txt"))
            # Six real pairs, each also renamed and harder, and a generated pair.
            self.assertEqual(len(pairs), 19)
            for label, first, second, truth in pairs:
                self.assertTrue(os.path.isfile(first) and os.path.isfile(second), label)
                if truth != "names":
                    names = {n for c in read_network(second) for n in c[2:]}
                    truth_names = {b for a, b in read_pairs(truth)}
                    self.assertTrue(truth_names <= names, label)
            for name in sorted(os.listdir(outputs[0])):
                if name == "pairs.txt":
                    continue
                with open(os.path.join(outputs[0], name), "rb") as f, \
                        open(os.path.join(outputs[1], name), "rb") as g:
                    self.assertEqual(f.read(), g.read(), name)

    def test_the_default_recommended_line_is_the_readmes(self):
        with open(os.path.join(REPO_DIR, "README.md"), encoding="utf-8") as f:
            section = f.read().split("## Aligning real networks", 1)[1]
        line = re.search(r"^ {4}korvex -G \S+ -H \S+ -o \S+ (.*)$", section, re.M).group(1)
        self.assertEqual(tool.RECOMMENDED, line)

    def test_a_missing_data_set_is_an_error(self):
        with tempfile.TemporaryDirectory(prefix="korvex-qt-test-") as tmp:
            status, _, err = run_tool(TABLE, ["--make-copies", tmp, "--data", tmp])
            self.assertEqual(status, 1)
            self.assertRegex(err, r"^korvex-quality-table: .*sp_\w+\.txt: no such file")


ROW = re.compile(r"^\| (?P<pair>[^|]+) \| (?P<command>\w+) \| (?P<nc>[0-9.]+)[^|]* \| "
                 r"(?P<ds3>[0-9.]+)[^|]* / (?P<identity>[0-9.]+) = (?P<ratio>[0-9.]+)[^|]* \| "
                 r"(?P<gens>\d+)[^|]* \| (?P<wall>[0-9.]+)(?: \*)? \|$")


@unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
class TableTest(unittest.TestCase):
    QUICK = ["--plain", "-m DS3 -p 30 -n 20", "--recommended",
             "-m DS3 -p 30 -n 20 --signatures --init 10 --polish", "--seeds", "1,2",
             "--korvex", korvex_bin() or ""]

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvex-qt-test-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def table(self, extra):
        status, out, err = run_tool(TABLE, self.QUICK + ["--work", self.tmp, "--quiet"] + extra)
        self.assertEqual(status, 0, err)
        rows = [ROW.match(line) for line in out.splitlines() if line.startswith("| ")
                and not line.startswith("| pair")]
        self.assertTrue(rows and all(rows), out)
        return out, [m.groupdict() for m in rows]

    def test_example_pair_rows_for_both_commands(self):
        out, rows = self.table(["--pair", EXAMPLE, EXAMPLE_SECOND, EXAMPLE_TRUTH,
                                "--pair", EXAMPLE, EXAMPLE, "names"])
        self.assertEqual([(r["pair"], r["command"]) for r in rows],
                         [("contacts_perturbed.txt", "plain"),
                          ("contacts_perturbed.txt", "recommended"),
                          ("contacts.txt", "plain"), ("contacts.txt", "recommended")])
        for r in rows:
            self.assertLessEqual(float(r["nc"]), 1.0)
            self.assertAlmostEqual(float(r["ratio"]), float(r["ds3"]) / float(r["identity"]),
                                   delta=0.002)
            self.assertEqual(r["gens"], "20")
        # A network against itself: the same-name truth is the identity,
        # whose DS3 is 1, and the seeded, polished run finds it.
        self.assertEqual(rows[2]["identity"], "1.0000")
        self.assertEqual((rows[3]["nc"], rows[3]["ds3"]), ("1.000", "1.0000"))
        self.assertIn("`recommended`: `korvex -G FIRST -H SECOND -o PREFIX -m DS3 -p 30 -n 20"
                      " --signatures --init 10 --polish --seed S --truth TRUTH`", out)

    def test_a_shifted_clock_copy_compares_with_the_truth_on_the_same_times(self):
        shifted = os.path.join(self.tmp, "shifted.txt")
        with open(EXAMPLE_SECOND, encoding="utf-8") as f, open(shifted, "w") as g:
            for line in f:
                w = line.split()
                if w and not line.startswith("#"):
                    line = "%d %d %s %s\n" % (int(w[0]) + 3600, int(w[1]) + 3600, w[2], w[3])
                g.write(line)
        quick = ["--recommended", "-m DS3 -p 30 -n 20 --signatures --init 10 --polish "
                 "--align-clocks", "--commands", "recommended"]
        _, rows = self.table(quick + ["--pair", EXAMPLE, EXAMPLE_SECOND, EXAMPLE_TRUTH,
                                      "--pair", EXAMPLE, shifted, EXAMPLE_TRUTH])
        self.assertEqual(rows[1]["identity"], rows[0]["identity"])
        self.assertEqual(rows[1]["ds3"], rows[0]["ds3"])

    def test_only_the_options_that_change_what_is_read_score_the_truth(self):
        for options, kept in [("-m DS3 -p 5 --polish", []),
                              ("-p 5 --align-clocks -t 2", ["--align-clocks"]),
                              ("--time-shift -3600 -n 3", ["--time-shift", "-3600"]),
                              ("--time-shift=-60 --format csv", ["--time-shift=-60", "--format",
                                                                 "csv"])]:
            self.assertEqual(tool.input_options(options), kept, options)

    def test_reuse_takes_earlier_runs_and_a_changed_command_runs_again(self):
        pair = ["--pair", EXAMPLE, EXAMPLE_SECOND, EXAMPLE_TRUTH, "--commands", "plain"]
        first, _ = self.table(pair)
        record = os.path.join(self.tmp, "contacts_perturbed_txt", "plain_s1_run.json")
        stamp = os.stat(record).st_mtime_ns
        again, _ = self.table(pair + ["--reuse"])
        self.assertEqual(again, first)
        self.assertEqual(os.stat(record).st_mtime_ns, stamp)
        # Tabulating only what was run leaves out the command never run.
        only, rows = self.table(pair[:-1] + ["plain,recommended", "--reuse-only"])
        self.assertEqual([r["command"] for r in rows], ["plain"])
        self.assertIn("Not measured (not every seed run): contacts_perturbed.txt, recommended.",
                      only)
        self.table(pair + ["--reuse", "--plain-extra", "-e 0.4"])
        self.assertNotEqual(os.stat(record).st_mtime_ns, stamp)


if __name__ == "__main__":
    unittest.main()
