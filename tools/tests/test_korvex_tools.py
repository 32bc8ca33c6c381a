"""Tests of the shared package tools/korvex_tools: the generators' numbers
(the tools' files depend on them bit for bit), the statistics and network
readers, the output writer and the program lookup."""

import os
import stat
import tempfile
import unittest
from unittest import mock

from support import DATA_DIR

from korvex_tools import binary, contacts, files, stats, streams
from korvex_tools.errors import Failure


class StreamsTest(unittest.TestCase):
    def test_generators_give_their_published_sequences(self):
        # SplitMix64 from 0, and xoshiro256** from the state 1, 2, 3, 4: the
        # first outputs given with the reference implementations.
        rng = streams.SplitMix64(0)
        self.assertEqual([rng.next64() for _ in range(2)],
                         [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4])
        rng = streams.Xoshiro256ss(0, 0)
        rng.s = [1, 2, 3, 4]
        self.assertEqual([rng.next64() for _ in range(4)],
                         [11520, 0, 1509978240, 1215971899390074240])

    def test_draws_from_the_tools_seeds_stay_the_same(self):
        # Pinned: korvex-gen's streams and the quality table's copies are
        # made of exactly these draws.
        rng = streams.Xoshiro256ss(7, 3)
        self.assertEqual([rng.next64() for _ in range(3)],
                         [15604278280141874300, 14619679854814391085, 2114208240079128735])
        self.assertEqual((rng.below(1000), rng.randint(-5, 5), rng.random(), rng.geometric(3.0),
                          rng.normalish()),
                         (20, -2, 0.9442079597378026, 2, -2.453444163936721))
        rng = streams.SplitMix64(20261222)
        self.assertEqual([rng.next64() for _ in range(3)],
                         [9397018807605605745, 13848323587188004577, 10685125730554280437])
        self.assertEqual((rng.below(10 ** 8), rng.random()), (99743496, 0.21059302944932023))
        for rng, expected in ((streams.SplitMix64(5), [5, 7, 2, 9, 4, 8, 1, 0, 3, 6]),
                              (streams.Xoshiro256ss(5, 6), [5, 7, 0, 2, 1, 6, 3, 9, 8, 4])):
            items = list(range(10))
            rng.shuffle(items)
            self.assertEqual(items, expected)

    def test_below_stays_in_range_and_reaches_every_value(self):
        rng = streams.SplitMix64(1)
        for n in (1, 2, 3, 5, 64, 100):
            with self.subTest(n=n):
                seen = {rng.below(n) for _ in range(40 * n)}
                self.assertEqual(seen, set(range(n)))


class StatsTest(unittest.TestCase):
    def test_entries_keep_the_text_as_written_and_read_the_numbers(self):
        entries = stats.read_stats(os.path.join(DATA_DIR, "stats_small.txt"))
        self.assertEqual(len(entries), 5)
        self.assertEqual([e.generation for e in entries], [0, 10, 20, 30, None])
        self.assertEqual(list(entries[0].text), stats.KEYS)
        self.assertEqual(list(entries[0].values), stats.MEASURES)
        self.assertEqual(entries[0].text["ICS_score"], "-nan")
        self.assertEqual(entries[1].text["score"], "0.210000")
        self.assertEqual(entries[1].values["score"], 0.21)
        self.assertEqual(entries[1].values["EC_score"], float("inf"))
        self.assertEqual(entries[3].values["ICS_score"], float("-inf"))

    def test_final_statistics_and_run_records(self):
        with tempfile.TemporaryDirectory(prefix="korvex-tools-test-") as tmp:
            path = os.path.join(tmp, "p_final_stats.txt")
            entry = "".join("%s %s\n" % (k, "7" if k == "generation" else "0.5")
                            for k in stats.KEYS)
            with open(path, "w") as f:
                f.write(entry)
            self.assertEqual(stats.read_final_stats(path).text["generation"], "7")
            with open(path, "w") as f:
                f.write(entry + "\n" + entry)
            with self.assertRaisesRegex(Failure, "2 statistics entries, expected one"):
                stats.read_final_stats(path)

            record = os.path.join(tmp, "p_run.json")
            cases = [('{"seed": 1, "best_scores": [0.5, null]}', None),
                     ('{"seed": 1}', r"p_run\.json: not a run record \(no best_scores\)"),
                     ('[1, 2]', r"not a run record \(no seed\)"),
                     ('{"seed": ', r"not a run record \(Expecting value")]
            for text, error in cases:
                with self.subTest(record=text):
                    with open(record, "w") as f:
                        f.write(text)
                    if error is None:
                        read = stats.read_run_record(record, ("seed", "best_scores"))
                        scores = stats.best_scores(read, record)
                        self.assertEqual(scores[0], 0.5)
                        self.assertNotEqual(scores[1], scores[1])  # NaN for null
                    else:
                        with self.assertRaisesRegex(Failure, error):
                            stats.read_run_record(record, ("seed", "best_scores"))


class ContactsTest(unittest.TestCase):
    def test_comments_and_blank_lines_are_skipped_and_a_short_line_named(self):
        with tempfile.TemporaryDirectory(prefix="korvex-tools-test-") as tmp:
            path = os.path.join(tmp, "g.txt")
            with open(path, "w") as f:
                f.write("# a comment\n\n% another\n0 5 a b\n  3 4.5 b c  \n#x\n")
            net = contacts.read_contacts(path)
            self.assertEqual(net, [("0", "5", "a", "b"), ("3", "4.5", "b", "c")])
            self.assertEqual(contacts.vertex_order(net), ["a", "b", "c"])
            contacts.write_contacts(path, net + [(7, 9, "d", "a")], "made here")
            with open(path) as f:
                self.assertEqual(f.read(), "# made here\n0 5 a b\n3 4.5 b c\n7 9 d a\n")
            with open(path, "a") as f:
                f.write("8 9 d\n")
            with self.assertRaisesRegex(Failure, r"g\.txt:5: expected 4 fields"):
                contacts.read_contacts(path)

    def test_pair_lists_in_both_forms_with_paths_relative_to_the_list(self):
        with tempfile.TemporaryDirectory(prefix="korvex-tools-test-") as tmp:
            path = os.path.join(tmp, "pairs.txt")
            with open(path, "w") as f:
                f.write("# label, first, second, truth\n\n"
                        "day pair\ta.txt\t/abs/b.txt\tt.txt\n"
                        "x.txt  sub/y.txt names\n")
            self.assertEqual(contacts.read_pair_list(path), [
                ("day pair", os.path.join(tmp, "a.txt"), "/abs/b.txt", os.path.join(tmp, "t.txt")),
                ("y.txt", os.path.join(tmp, "x.txt"), os.path.join(tmp, "sub/y.txt"), "names"),
            ])
            with open(path, "a") as f:
                f.write("only two\n")
            with self.assertRaisesRegex(Failure, r"pairs\.txt:5: expected first, second and truth"):
                contacts.read_pair_list(path)


class WriteTextTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvex-tools-test-")
        self.tmp = self._tmp.name
        self.path = os.path.join(self.tmp, "out.txt")

    def tearDown(self):
        self._tmp.cleanup()

    def read(self, path=None):
        with open(path or self.path) as f:
            return f.read()

    def test_a_failed_write_leaves_the_old_file_and_no_part(self):
        files.write_text(self.path, "old\n")

        def lines():
            yield "new 1\n"
            raise OSError(28, "No space left on device")

        with self.assertRaisesRegex(Failure, "cannot write .*out.txt: No space left on device"):
            files.write_text(self.path, lines())
        self.assertEqual(self.read(), "old\n")
        self.assertEqual(os.listdir(self.tmp), ["out.txt"])

    def test_modes_of_new_and_replaced_files(self):
        old = os.umask(0o027)
        try:
            files.write_text(self.path, "a")
        finally:
            os.umask(old)
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o640)
        os.chmod(self.path, 0o604)
        files.write_text(self.path, "b")
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o604)
        self.assertEqual(self.read(), "b")

    def test_a_link_or_a_pipe_is_written_in_place_and_a_directory_refused(self):
        target = os.path.join(self.tmp, "target.txt")
        files.write_text(target, "x")
        link = os.path.join(self.tmp, "link.txt")
        os.symlink(target, link)
        files.write_text(link, "through the link\n")
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), "through the link\n")
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            files.write_text(fifo, "piped\n")
            self.assertEqual(os.read(reader, 100), b"piped\n")
        finally:
            os.close(reader)
        with self.assertRaisesRegex(Failure, "cannot write .*: Is a directory"):
            files.write_text(self.tmp, "x")


class FindKorvexTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvex-tools-test-")
        self.tmp = self._tmp.name
        # A tool directory with a build/ beside it, and a directory on PATH.
        self.tools = os.path.join(self.tmp, "tree", "tools")
        for d in ("tree/tools", "tree/build", "path", "env"):
            os.makedirs(os.path.join(self.tmp, d))

    def tearDown(self):
        self._tmp.cleanup()

    def program(self, where, executable=True):
        path = os.path.join(self.tmp, where, "korvex")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, 0o755 if executable else 0o644)
        return path

    def find(self, given=None, env=""):
        with mock.patch.dict(os.environ, {"KORVEX_BIN": env,
                                          "PATH": os.path.join(self.tmp, "path")}):
            return binary.find_korvex(given, self.tools)

    def test_the_first_executable_in_order_is_taken(self):
        on_path = self.program("path")
        self.assertEqual(self.find(), on_path)
        built = self.program("tree/build")
        self.assertEqual(self.find(), built)
        beside = self.program("tree/tools")
        self.assertEqual(self.find(), beside)
        env = self.program("env")
        self.assertEqual(self.find(env=env), env)
        self.assertEqual(self.find(given=on_path, env=env), on_path)

    def test_what_is_named_but_cannot_run_is_an_error(self):
        self.program("path")
        not_executable = self.program("env", executable=False)
        cases = [(dict(given=not_executable), "cannot run .*: not an executable file"),
                 (dict(given=self.tmp), "not an executable file"),
                 (dict(env=not_executable), "KORVEX_BIN=.*: not an executable file")]
        for options, error in cases:
            with self.subTest(**options):
                with self.assertRaisesRegex(Failure, error):
                    self.find(**options)
        os.remove(os.path.join(self.tmp, "path", "korvex"))
        with self.assertRaisesRegex(Failure, "korvex not found beside this tool"):
            self.find()


if __name__ == "__main__":
    unittest.main()
