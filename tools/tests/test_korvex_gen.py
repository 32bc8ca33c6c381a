"""Tests of tools/korvex-gen: determinism, the shape of the first network,
the perturbation, the truth and similarity files, option errors, the bundled
examples, and (when the program is built) that korvex reads what it writes."""

import collections
import os
import re
import shlex
import subprocess
import tempfile
import unittest

from support import (GEN, REPO_DIR, first_appearance, korvex_bin, read_network, read_pairs,
                     read_stats, run_tool)

SMALL = ["--vertices", "30", "--contacts", "300", "--seed", "11"]


def generate(directory, extra, similarity="s.txt"):
    """Runs korvex-gen into `directory`; returns the four paths."""
    paths = {name: os.path.join(directory, name) for name in ("g.txt", "h.txt", "t.txt")}
    args = list(extra) + ["--first", paths["g.txt"], "--second", paths["h.txt"],
                          "--truth", paths["t.txt"], "--quiet"]
    if similarity is not None:
        paths["sim"] = os.path.join(directory, similarity)
        args += ["--similarity", paths["sim"]]
    status, out, err = run_tool(GEN, args)
    if status != 0:
        raise AssertionError("korvex-gen %s failed: %s" % (" ".join(extra), err))
    return paths


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def truth_map(path):
    return {a: b for a, b in read_pairs(path)}


def contact_key(t_start, t_end, a, b):
    return (t_start, t_end, frozenset((a, b)))


class GenTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvex-gen-test-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def subdir(self, name):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        return path


class DeterminismTest(GenTestCase):
    def test_same_seed_gives_identical_files_and_another_seed_does_not(self):
        options = SMALL + ["--jitter", "5", "--add", "0.2", "--drop", "0.3"]
        a = generate(self.subdir("a"), options)
        b = generate(self.subdir("b"), options)
        for name in a:
            self.assertEqual(read_bytes(a[name]), read_bytes(b[name]), name)
        other = generate(self.subdir("c"), options[:-6] + ["--seed", "12"] + options[-6:])
        self.assertNotEqual(read_network(a["g.txt"]), read_network(other["g.txt"]))

    def test_perturbation_options_change_neither_the_first_network_nor_the_renaming(self):
        mild = generate(self.subdir("mild"), SMALL + ["--drop", "0.1"])
        harsh = generate(self.subdir("harsh"), SMALL + ["--drop", "0.4", "--jitter", "7",
                                                          "--add", "0.5"])
        # Only the parameter comment of the first line differs.
        self.assertEqual(read_network(mild["g.txt"]), read_network(harsh["g.txt"]))
        m, h = truth_map(mild["t.txt"]), truth_map(harsh["t.txt"])
        common = set(m) & set(h)
        self.assertGreater(len(common), 20)
        for name in common:
            self.assertEqual(m[name], h[name], name)


class NetworkShapeTest(GenTestCase):
    CASES = [
        # vertices, contacts, pairs, extra options
        (30, 300, 60, []),
        (30, 500, 435, []),  # every possible pair
        (2, 5, 1, []),
        (25, 13, 13, ["--communities", "1", "--mixing", "0"]),  # fewest contacts: ceil(25/2)
        (40, 500, 120, ["--communities", "40", "--burstiness", "1", "--resolution", "7",
                        "--span", "700", "--duration", "21"]),
    ]

    def test_first_network_has_the_requested_vertices_contacts_and_pairs(self):
        for vertices, contacts, pairs, extra in self.CASES:
            with self.subTest(vertices=vertices, contacts=contacts, pairs=pairs, extra=extra):
                d = self.subdir("n%d_%d_%d" % (vertices, contacts, pairs))
                options = ["--vertices", str(vertices), "--contacts", str(contacts),
                           "--pairs", str(pairs)] + extra
                paths = generate(d, options, similarity=None)
                with open(paths["g.txt"], encoding="utf-8") as f:
                    self.assertTrue(f.readline().startswith("# korvex-gen "))
                net = read_network(paths["g.txt"])
                self.assertEqual(len(net), contacts)
                self.assertEqual(len(first_appearance(net)), vertices)
                self.assertEqual(len({frozenset((a, b)) for _, _, a, b in net}), pairs)
                self.assertTrue(all(a != b for _, _, a, b in net), "self-contact")
                span = int(extra[extra.index("--span") + 1]) if "--span" in extra else 86400
                grid = int(extra[extra.index("--resolution") + 1]) if "--resolution" in extra else 20
                for t_start, t_end, _, _ in net:
                    self.assertTrue(0 <= t_start < t_end <= span)
                    self.assertEqual(t_start % grid, 0)
                    self.assertEqual(t_end % grid, 0)
                starts = [c[0] for c in net]
                self.assertEqual(starts, sorted(starts), "first network not in time order")

    def test_busy_pairs_meet_several_times(self):
        net = read_network(generate(self.tmp, SMALL + ["--pairs", "60"], similarity=None)["g.txt"])
        per_pair = collections.Counter(frozenset((a, b)) for _, _, a, b in net)
        self.assertGreater(max(per_pair.values()), 10)
        self.assertGreater(sum(1 for c in per_pair.values() if c > 1), 30)


class PerturbationTest(GenTestCase):
    def test_contact_count_follows_the_drop_and_add_shares(self):
        m = 301
        for drop, add in [(0.0, 0.0), (0.1, 0.0), (1 / 3, 0.0), (1.0, 0.0), (0.25, 0.5),
                          (0.0, 2.0)]:
            with self.subTest(drop=drop, add=add):
                d = self.subdir("d%g_a%g" % (drop, add))
                paths = generate(d, ["--vertices", "30", "--contacts", str(m), "--drop", repr(drop),
                                     "--add", repr(add)], similarity=None)
                second = read_network(paths["h.txt"])
                expected = m - drop * m + add * m
                # Each share is rounded to a whole number of lines on its own.
                self.assertLessEqual(abs(len(second) - expected), 1.0 if add else 0.5)

    def test_copy_is_the_renamed_first_network_less_the_dropped_lines(self):
        paths = generate(self.tmp, SMALL + ["--drop", "0.2"], similarity=None)
        first, second = read_network(paths["g.txt"]), read_network(paths["h.txt"])
        truth = truth_map(paths["t.txt"])
        back = {b: a for a, b in truth.items()}
        self.assertEqual(len(back), len(truth), "truth is not one-to-one")
        self.assertFalse(set(first_appearance(first)) & set(first_appearance(second)),
                         "a vertex kept its name")
        left = collections.Counter(contact_key(*c) for c in first)
        for t_start, t_end, a, b in second:
            key = contact_key(t_start, t_end, back[a], back[b])
            self.assertGreater(left[key], 0, "copy line %s is not a first-network line" % (key,))
            left[key] -= 1
        self.assertEqual(len(second), 240)
        starts = [c[0] for c in second]
        self.assertNotEqual(starts, sorted(starts), "lines were not shuffled")

    def test_keep_names_and_keep_order(self):
        paths = generate(self.tmp, SMALL + ["--keep-names", "--keep-order", "--add", "0.1"],
                         similarity=None)
        first, second = read_network(paths["g.txt"]), read_network(paths["h.txt"])
        starts = [c[0] for c in second]
        self.assertEqual(starts, sorted(starts))
        self.assertTrue(set(first_appearance(second)) <= set(first_appearance(first)))
        self.assertTrue(all(a == b for a, b in read_pairs(paths["t.txt"])))
        self.assertEqual(len(second), 300 - 30 + 30)

    def test_jitter_moves_each_time_by_at_most_the_amplitude(self):
        jitter = 5  # below half the 20-unit grid, so no window collapses
        paths = generate(self.tmp, SMALL + ["--keep-names", "--drop", "0",
                                            "--jitter", str(jitter)], similarity=None)
        first, second = read_network(paths["g.txt"]), read_network(paths["h.txt"])

        def by_pair(net):
            groups = collections.defaultdict(lambda: ([], []))
            for t_start, t_end, a, b in net:
                groups[frozenset((a, b))][0].append(t_start)
                groups[frozenset((a, b))][1].append(t_end)
            return {k: (sorted(s), sorted(e)) for k, (s, e) in groups.items()}

        before, after = by_pair(first), by_pair(second)
        self.assertEqual(set(before), set(after))
        moved = 0
        for pair in before:
            for old, new in zip(before[pair][0] + before[pair][1], after[pair][0] + after[pair][1]):
                # Sorting values that each moved by at most J moves none of the
                # sorted positions by more than J.
                self.assertLessEqual(abs(old - new), jitter)
                moved += old != new
        self.assertGreater(moved, 300)
        self.assertTrue(all(0 <= s <= e for s, e, _, _ in second))

    def test_truth_lists_the_surviving_vertices_in_first_appearance_order(self):
        # Dropping most lines of a sparse network loses vertices.
        paths = generate(self.tmp, ["--vertices", "40", "--contacts", "60", "--drop", "0.6",
                                    "--seed", "3"], similarity=None)
        first, second = read_network(paths["g.txt"]), read_network(paths["h.txt"])
        survivors = set(first_appearance(second))
        self.assertLess(len(survivors), 40)
        truth = read_pairs(paths["t.txt"])
        self.assertTrue(all(len(line) == 2 for line in truth))
        self.assertEqual({b for _, b in truth}, survivors)
        back = {b: a for a, b in truth}
        expected = [a for a in first_appearance(first) if a in {back[s] for s in survivors}]
        self.assertEqual([a for a, _ in truth], expected)


class SimilarityTest(GenTestCase):
    def test_similarity_file_scores_true_pairs_above_decoys(self):
        for name, separator in (("s.txt", None), ("s.csv", ",")):
            with self.subTest(file=name):
                d = self.subdir(name.replace(".", "_"))
                paths = generate(d, SMALL + ["--sim-decoys", "3"], similarity=name)
                names1 = set(first_appearance(read_network(paths["g.txt"])))
                names2 = set(first_appearance(read_network(paths["h.txt"])))
                truth = truth_map(paths["t.txt"])
                lines = read_pairs(paths["sim"], separator)
                per_vertex = collections.Counter()
                true_scores, decoy_scores = [], []
                for fields in lines:
                    self.assertEqual(len(fields), 3, fields)
                    a, b, text = fields
                    self.assertIn(a, names1)
                    self.assertIn(b, names2)
                    self.assertRegex(text, r"^[01]\.\d{4}$")
                    score = float(text)
                    self.assertTrue(0.0 <= score <= 1.0)
                    per_vertex[a] += 1
                    (true_scores if truth.get(a) == b else decoy_scores).append(score)
                self.assertEqual(len(true_scores), len(truth))
                self.assertEqual(set(per_vertex.values()), {4})
                mean = lambda xs: sum(xs) / len(xs)
                self.assertGreater(mean(true_scores) - mean(decoy_scores), 0.35)

    def test_enough_decoys_list_every_pair(self):
        paths = generate(self.tmp, SMALL + ["--drop", "0", "--sim-decoys", "1000"])
        lines = read_pairs(paths["sim"])
        self.assertEqual(len({(a, b) for a, b, _ in lines}), 30 * 30)
        self.assertEqual(len(lines), 30 * 30)


class ErrorTest(GenTestCase):
    def test_bad_options_give_one_line_and_status_1(self):
        g, h = os.path.join(self.tmp, "g.txt"), os.path.join(self.tmp, "h.txt")
        outputs = ["--first", g, "--second", h]
        cases = [
            (["--vertices", "1"] + outputs, "--vertices"),
            (["--drop", "1.5"] + outputs, "--drop"),
            (["--add", "-0.1"] + outputs, "--add"),
            (["--vertices", "10", "--contacts", "4"] + outputs, "--contacts"),
            (["--vertices", "5", "--pairs", "11"] + outputs, "--pairs"),
            (["--vertices", "10", "--contacts", "20", "--pairs", "30"] + outputs, "--pairs"),
            (["--seed", "-1"] + outputs, "--seed"),
            (["--duration", "10"] + outputs, "--duration"),
            (["--mixing", "nan"] + outputs, "--mixing"),
            (["--prefix", "a,b"] + outputs, "--prefix"),
            (["--vertices", "ten"] + outputs, "invalid int value"),
            (["--frobnicate"] + outputs, "unrecognized"),
            (["--first", g], "required"),
            (["--first", g, "--second", g], "distinct"),
            (["--first", os.path.join(self.tmp, "no", "g.txt"), "--second", h], "cannot write"),
        ]
        for args, fragment in cases:
            with self.subTest(args=args):
                status, out, err = run_tool(GEN, args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith("korvex-gen: "), err)
                self.assertIn(fragment, err)
                self.assertFalse(os.path.exists(g) or os.path.exists(h), "a file was written")

    def test_help_documents_every_option(self):
        status, out, _ = run_tool(GEN, ["--help"])
        self.assertEqual(status, 0)
        with open(GEN, encoding="utf-8") as f:
            source = f.read()
        for option in set(re.findall(r'add_argument\("(--[a-z-]+)"', source)):
            self.assertIn(option, out)


class ExamplesTest(GenTestCase):
    def test_examples_are_what_the_documented_command_makes(self):
        readme = os.path.join(REPO_DIR, "examples", "README.md")
        with open(readme, encoding="utf-8") as f:
            commands = [l.strip() for l in f if l.strip().startswith("tools/korvex-gen ")]
        self.assertEqual(len(commands), 1, "examples/README.md should show one korvex-gen command")
        args = shlex.split(commands[0])[1:]
        os.mkdir(os.path.join(self.tmp, "examples"))
        status, _, err = run_tool(GEN, args, cwd=self.tmp)
        self.assertEqual(status, 0, err)
        written = [args[k + 1] for k, a in enumerate(args)
                   if a in ("--first", "--second", "--truth", "--similarity")]
        self.assertGreaterEqual(len(written), 3)
        for path in written:
            with self.subTest(file=path):
                self.assertEqual(read_bytes(os.path.join(self.tmp, path)),
                                 read_bytes(os.path.join(REPO_DIR, path)),
                                 "%s differs from what its command makes" % path)


@unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
class KorvexReadsTheFilesTest(GenTestCase):
    def run_korvex(self, args):
        done = subprocess.run([korvex_bin()] + args, cwd=self.tmp, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_truth_started_run_scores_the_truth(self):
        # The truth as the one read member of a population of two, no
        # generations: it must come out best with the expected scores.
        cases = [
            ("same names", SMALL + ["--keep-names", "--drop", "0"], "DS3",
             {"EC_score": "1.000000", "ICS_score": "1.000000", "S3_score": "1.000000",
              "DS3_score": "1.000000", "node_correctness": "1.000000"}),
            # Vertices are lost, so the copy is the smaller network.
            ("renamed, lossy", ["--vertices", "40", "--contacts", "60", "--drop", "0.6",
                                "--seed", "3"], "EC",
             {"EC_score": "1.000000", "node_correctness": "0.000000"}),
        ]
        for label, options, measure, expected in cases:
            with self.subTest(case=label):
                for name in os.listdir(self.tmp):
                    os.remove(os.path.join(self.tmp, name))
                generate(self.tmp, options, similarity=None)
                with open(os.path.join(self.tmp, "pop.txt"), "w") as f:
                    f.write("t.txt\n")
                self.run_korvex(["-G", "g.txt", "-H", "h.txt", "-i", "pop.txt", "-o", "run",
                                 "-m", measure, "-p", "2", "-n", "0"])
                stats = read_stats(os.path.join(self.tmp, "run_final_stats.txt"))
                self.assertEqual(len(stats), 1)
                for key, value in expected.items():
                    self.assertEqual(stats[0][key], value, key)
                final = sorted(map(tuple, read_pairs(os.path.join(self.tmp, "run_final_alignment.txt"))))
                truth = sorted(map(tuple, read_pairs(os.path.join(self.tmp, "t.txt"))))
                self.assertEqual(final, truth)

    def test_similarity_files_are_accepted_as_node_data(self):
        for name in ("s.txt", "s.csv"):
            with self.subTest(file=name):
                generate(self.tmp, SMALL, similarity=name)
                self.run_korvex(["-G", "g.txt", "-H", "h.txt", "-d", name, "-a", "0.5", "-o", "sim",
                                 "-m", "S3", "-p", "4", "-n", "2"])
                stats = read_stats(os.path.join(self.tmp, "sim_final_stats.txt"))
                self.assertGreater(float(stats[0]["node_score"]), 0.0)


if __name__ == "__main__":
    unittest.main()
