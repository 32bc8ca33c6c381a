"""Tests of tools/korvex-plot: the errors for missing or garbled statistics
files and for a missing gnuplot (InputTest, no gnuplot needed), and the
rendering of a PNG (RenderTest, skipped when gnuplot is absent)."""

import math
import os
import shutil
import subprocess
import tempfile
import unittest

from support import DATA_DIR, PLOT, korvex_bin, load_tool, png_size, run_tool

FIXTURE = os.path.join(DATA_DIR, "stats_small.txt")

ENTRY = ("generation 0\nscore 0.5\nnode_score 0.000000\nEC_score 0.5\nICS_score 0.5\n"
         "S3_score 0.5\nDS3_score 0.5\nnode_correctness 0.0\nelapsed_time 0.000000\n\n")


def load_plot():
    """The tool as a module, for the tests of its readers."""
    return load_tool(PLOT)


class PlotTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="korvex-plot-test-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, content):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        return path

    def assert_fails(self, args, fragment):
        status, out, err = run_tool(PLOT, args)
        self.assertEqual(status, 1, err)
        self.assertEqual(out, "")
        self.assertEqual(err.count("\n"), 1, err)
        self.assertTrue(err.startswith("korvex-plot: "), err)
        self.assertIn(fragment, err)


class InputTest(PlotTestCase):
    def test_missing_or_garbled_files_are_refused_with_file_and_line(self):
        cases = [
            ("empty", "", "no numbered statistics entries"),
            ("only final", ENTRY.replace("generation 0", "generation final"),
             "no numbered statistics entries"),
            ("keys out of order", ENTRY.replace("score 0.5\nnode_score 0.000000\n",
                                                "node_score 0.000000\nscore 0.5\n"),
             'line 2: expected "score <value>"'),
            ("not a number", ENTRY.replace("S3_score 0.5", "S3_score high"),
             'line 6: S3_score value "high" is not a number'),
            ("bad generation", ENTRY.replace("generation 0", "generation 1.5"),
             'line 1: generation "1.5" is not a whole number'),
            ("two blanks", ENTRY.replace("EC_score 0.5", "EC_score  0.5"),
             'line 4: expected "EC_score <value>"'),
            ("truncated", ENTRY + "".join(ENTRY.splitlines(True)[:4]),
             "line 15: file ends inside an entry"),
            ("no separating line", ENTRY[:-1] + ENTRY,
             "line 10: expected the empty line that ends an entry"),
            ("binary", b"\x89PNG\r\n\x1a\n\xff\xfe", "not a statistics file"),
        ]
        for label, content, fragment in cases:
            with self.subTest(case=label):
                path = self.write("stats.txt", content)
                out = os.path.join(self.tmp, "out.png")
                self.assert_fails([path, "-o", out], fragment)
                self.assertIn(path, run_tool(PLOT, [path, "-o", out])[2])
                self.assertFalse(os.path.exists(out))

    def test_missing_file(self):
        path = os.path.join(self.tmp, "absent_stats.txt")
        self.assert_fails([path], "cannot read %s: No such file or directory" % path)

    def test_missing_gnuplot(self):
        # Both a program name that is not on the PATH and a PATH without
        # gnuplot on it.
        out = os.path.join(self.tmp, "out.png")
        self.assert_fails([FIXTURE, "-o", out, "--gnuplot", "no-such-gnuplot-here"],
                          "gnuplot not found (install the gnuplot-nox package)")
        env = dict(os.environ, PATH=self.tmp)
        status, _, err = run_tool(PLOT, [FIXTURE, "-o", out], env=env)
        self.assertEqual(status, 1)
        self.assertIn("gnuplot not found", err)
        self.assertFalse(os.path.exists(out))

    def test_garbled_run_records_are_refused(self):
        cases = [
            ("not JSON", "{\"best_scores\": [0.1,", "not a run record"),
            ("no best_scores", '{"program": "korvex"}', "not a run record (no best_scores)"),
            ("a list, not an object", "[0.1, 0.2]", "not a run record (no best_scores)"),
            ("best_scores empty", '{"best_scores": []}', "best_scores is not a list of numbers"),
            ("a word among the scores", '{"best_scores": [0.1, "high"]}',
             "best_scores[1] is not a number"),
            ("a boolean among the scores", '{"best_scores": [true]}',
             "best_scores[0] is not a number"),
        ]
        for label, content, fragment in cases:
            with self.subTest(case=label):
                path = self.write("out_run.json", content)
                out = os.path.join(self.tmp, "out.png")
                self.assert_fails([path, "-o", out], fragment)
                self.assertFalse(os.path.exists(out))

    def test_run_record_gives_the_best_score_of_every_generation(self):
        plot = load_plot()
        path = self.write("x_run.json", '{"program": "korvex", "best_scores": [0.25, null, 0.5]}')
        entries = plot.read_run_record(path)
        self.assertEqual([g for g, _ in entries], [0, 1, 2])
        self.assertEqual(entries[0][1]["score"], 0.25)
        self.assertTrue(math.isnan(entries[1][1]["score"]))
        self.assertTrue(math.isnan(entries[2][1]["EC_score"]))
        data, counts = plot.data_blocks(entries)
        self.assertEqual(counts, [2, 0, 0, 0, 0, 0, 0, 0])
        self.assertTrue(data.startswith("0 0.25\n2 0.5\n"), data)
        self.assertEqual(plot.default_output(path), os.path.join(self.tmp, "x_run.png"))
        # A record accepted goes on to look for gnuplot.
        self.assert_fails([path, "--gnuplot", "no-such-gnuplot-here"], "gnuplot not found")

    @unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
    def test_record_of_a_real_run_is_read(self):
        plot = load_plot()
        net = self.write("g.txt", "0 1 a b\n1 2 b c\n2 3 c a\n")
        prefix = os.path.join(self.tmp, "run")
        done = subprocess.run([korvex_bin(), "-G", net, "-H", net, "-o", prefix, "-m", "EC", "-p",
                               "4", "-n", "6"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        entries = plot.read_run_record(prefix + "_run.json")
        self.assertEqual(len(entries), 7)

    def test_bad_options(self):
        self.assert_fails([FIXTURE, "--width", "0"], "--width and --height")
        self.assert_fails([FIXTURE, "--terminal", "svg"], "invalid choice")
        self.assert_fails([], "required")
        self.assert_fails([FIXTURE, "-o", FIXTURE], "would replace the statistics file")


@unittest.skipIf(shutil.which("gnuplot") is None, "gnuplot is not installed")
class RenderTest(PlotTestCase):
    def terminals(self):
        found = []
        for terminal in ("pngcairo", "png"):
            probe = run_tool(PLOT, [FIXTURE, "-o", os.path.join(self.tmp, "probe.png"),
                                    "--terminal", terminal])
            if "has no %s terminal" % terminal not in probe[2]:
                found.append(terminal)
        self.assertTrue(found, "gnuplot has neither a pngcairo nor a png terminal")
        return found

    def test_renders_a_png_of_the_requested_size(self):
        # The fixture has nan, -nan, inf and -inf values, a measure with no
        # finite value at all, and an entry labelled final.
        for terminal in self.terminals():
            for layout in ([], ["--single"]):
                with self.subTest(terminal=terminal, layout=layout):
                    out = os.path.join(self.tmp, "plot_%s%s.png" % (terminal, "".join(layout)))
                    status, _, err = run_tool(PLOT, [FIXTURE, "-o", out, "--terminal", terminal,
                                                     "--width", "640", "--height", "480"] + layout)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(png_size(out), (640, 480))
                    self.assertGreater(os.path.getsize(out), 2000)

    def test_default_output_name_and_size(self):
        stats = os.path.join(self.tmp, "run_stats.txt")
        shutil.copy(FIXTURE, stats)
        status, _, err = run_tool(PLOT, [stats])
        self.assertEqual(status, 0, err)
        width, height = png_size(os.path.join(self.tmp, "run_stats.png"))
        self.assertEqual((width, height), (1000, 1100))

    def test_single_entry_file(self):
        # One generation only, as in a final statistics file.
        stats = self.write("one_stats.txt", ENTRY)
        status, _, err = run_tool(PLOT, [stats, "--single"])
        self.assertEqual(status, 0, err)
        self.assertEqual(png_size(os.path.join(self.tmp, "one_stats.png")), (1000, 600))

    def test_run_record_renders_as_one_plot(self):
        record = self.write("r_run.json", '{"best_scores": [0.1, 0.2, null, 0.4]}')
        status, _, err = run_tool(PLOT, [record])
        self.assertEqual(status, 0, err)
        self.assertEqual(png_size(os.path.join(self.tmp, "r_run.png")), (1000, 600))

    def test_unwritable_output(self):
        out = os.path.join(self.tmp, "no", "such", "dir", "out.png")
        self.assert_fails([FIXTURE, "-o", out], "cannot write %s" % out)


if __name__ == "__main__":
    unittest.main()
