"""Tests of tools/korvex-anchor-table: the anchors it draws, the baseline it
measures korvex against, and (when the program is built) the table on the
bundled example pair."""

import os
import re
import tempfile
import unittest

from support import REPO_DIR, TOOLS_DIR, korvex_bin, load_tool, read_pairs, run_tool

ANCHOR_TABLE = os.path.join(TOOLS_DIR, "korvex-anchor-table")
EXAMPLE = os.path.join(REPO_DIR, "examples", "contacts.txt")
EXAMPLE_SECOND = os.path.join(REPO_DIR, "examples", "contacts_perturbed.txt")
EXAMPLE_TRUTH = os.path.join(REPO_DIR, "examples", "truth_alignment.txt")

tool = load_tool(ANCHOR_TABLE)


def times(pairs):
    """contact_times() of a network given as {(a, b): time}."""
    out = {}
    for (a, b), t in pairs.items():
        out.setdefault(a, {})[b] = t
        out.setdefault(b, {})[a] = t
    return out


class DrawTest(unittest.TestCase):
    def test_a_share_of_the_people_at_least_one_the_same_for_a_seed(self):
        people = ["p%d" % i for i in range(35)]
        drawn = tool.draw_anchors(people, 0.1, 7)
        self.assertEqual(len(drawn), 4)  # 3.5 rounds up
        self.assertEqual(drawn, tool.draw_anchors(people, 0.1, 7))
        self.assertNotEqual(drawn, tool.draw_anchors(people, 0.1, 8))
        self.assertEqual(len(set(drawn)), 4)
        self.assertTrue(set(drawn) <= set(people))
        self.assertEqual(len(tool.draw_anchors(people[:3], 0.1, 7)), 1)

    def test_correctness_counts_only_the_people_that_are_not_anchors(self):
        truth = [("a", "x"), ("b", "y"), ("c", "z"), ("d", "w")]
        mapping = {"a": "x", "b": "y", "c": "w", "d": "z"}
        self.assertEqual(tool.correctness(mapping, truth, ["a"]), (1, 3))
        self.assertEqual(tool.correctness(mapping, truth, ["a", "b"]), (0, 2))


class BaselineTest(unittest.TestCase):
    # A chain a - b - c - d - e with distinct contact times, and an island
    # f - g that meets nobody else; the second network is the first renamed.
    FIRST = {("a", "b"): 50.0, ("b", "c"): 20.0, ("c", "d"): 70.0, ("d", "e"): 10.0,
             ("b", "d"): 5.0, ("f", "g"): 30.0}
    NAMES = {"a": "A", "b": "B", "c": "C", "d": "D", "e": "E", "f": "F", "g": "G"}

    def second(self):
        return times({(self.NAMES[a], self.NAMES[b]): t for (a, b), t in self.FIRST.items()})

    def test_percolates_along_the_contacts_from_the_anchors_and_no_further(self):
        got = tool.cosine_percolation(times(self.FIRST), self.second(), [("a", "A")])
        self.assertEqual(got, {u: self.NAMES[u] for u in "abcde"})

    def test_each_round_takes_the_most_similar_third_of_its_greedy_matches(self):
        # The example pair (a perturbed copy) from a tenth of its people:
        # round after round a third is taken, and taking the most similar
        # first finds most of the others.
        truth = tool.known_pairs(EXAMPLE_TRUTH)
        drawn = tool.draw_anchors([a for a, _ in truth], 0.1, 2020)
        right = dict(truth)
        rounds = []
        got = tool.cosine_percolation(tool.contact_times(EXAMPLE),
                                      tool.contact_times(EXAMPLE_SECOND),
                                      [(a, right[a]) for a in drawn], rounds=rounds)
        self.assertGreater(len(rounds), 3)
        for greedy, taken in rounds:
            self.assertEqual(taken, max(1, -(-greedy // 3)))
        hits, total = tool.correctness(got, truth, drawn)
        self.assertGreater(hits / total, 0.5)

    def test_anchors_are_kept_even_against_the_evidence(self):
        got = tool.cosine_percolation(times(self.FIRST), self.second(), [("a", "C")])
        self.assertEqual(got["a"], "C")
        self.assertNotIn("C", [v for u, v in got.items() if u != "a"])


class CommandLineTest(unittest.TestCase):
    def test_the_default_commands_are_the_readmes_line_alone_and_blended(self):
        with open(os.path.join(REPO_DIR, "README.md"), encoding="utf-8") as f:
            section = f.read().split("## Aligning real networks", 1)[1]
        line = re.search(r"^ {4}korvex -G \S+ -H \S+ -o \S+ (.*)$", section, re.M).group(1)
        self.assertEqual(dict(tool.COMMANDS), {"recommended": line, "alpha-0.8": line + " -a 0.8"})

    def test_bad_values_are_one_line_errors(self):
        with tempfile.TemporaryDirectory(prefix="korvex-at-test-") as tmp:
            pairs = os.path.join(tmp, "pairs.txt")
            with open(pairs, "w") as f:
                f.write("example\t%s\t%s\t%s\n" % (EXAMPLE, EXAMPLE_SECOND, EXAMPLE_TRUTH))
            for extra, message in [(["--share", "1.5"], "--share"),
                                   (["--command", "nameless"], "--command"),
                                   (["--seeds", "1,x"], "--seeds")]:
                status, out, err = run_tool(ANCHOR_TABLE, ["--pairs", pairs, "--work", tmp]
                                            + extra)
                self.assertEqual(status, 1, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertIn(message, err)

    @unittest.skipUnless(korvex_bin(), "KORVEX_BIN is not set to the built program")
    def test_table_on_the_example_pair_holds_the_anchors_and_beats_nothing_found(self):
        with tempfile.TemporaryDirectory(prefix="korvex-at-test-") as tmp:
            pairs = os.path.join(tmp, "pairs.txt")
            with open(pairs, "w") as f:
                f.write("example\t%s\t%s\t%s\n" % (EXAMPLE, EXAMPLE_SECOND, EXAMPLE_TRUTH))
            status, out, err = run_tool(
                ANCHOR_TABLE,
                ["--pairs", pairs, "--work", tmp, "--korvex", korvex_bin(), "--seeds", "1,2",
                 "--command", "short=-m DS3 -p 20 -n 20 --signatures --init 5 --polish"])
            self.assertEqual(status, 0, err)
            rows = [line for line in out.splitlines() if line.startswith("| example |")]
            self.assertEqual(len(rows), 1, out)
            cells = [c.strip() for c in rows[0].strip("|").split("|")]
            self.assertEqual(cells[1:3], ["80", "8"])
            # The copy is easy: from the anchors korvex finds nearly everyone.
            self.assertGreater(float(cells[4].split()[0]), 0.9, out)
            anchors = read_pairs(os.path.join(tmp, "example", "anchors.txt"))
            final = set(map(tuple, read_pairs(os.path.join(tmp, "example",
                                                           "short_s1_final_alignment.txt"))))
            self.assertTrue(set(map(tuple, anchors)) <= final)


if __name__ == "__main__":
    unittest.main()
