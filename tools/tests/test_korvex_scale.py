"""Tests of tools/korvex-scale: the table it prints from real korvex runs on
tiny generated pairs, that its numbers are the ones the run records give,
the reuse of kept pairs, a failing row, option errors, and the number
format of the cells."""

import os
import re
import tempfile
import unittest

from support import SCALE, korvex_bin, load_tool, read_record, run_tool

HEADER = ("| vertices | edges | population | set-up (s) | per generation (ms) "
          "| peak RSS (MiB) | estimate (MiB) |")
POSITIVE = re.compile(r"^(<= )?([0-9]+(\.[0-9]+)?)$")


def load_scale():
    return load_tool(SCALE)


def rows_of(out):
    """The table's rows as lists of cells; checks the header and the rule."""
    lines = [line for line in out.splitlines() if line.startswith("|")]
    if len(lines) < 2 or lines[0] != HEADER or lines[1] != "|" + "---:|" * 7:
        raise AssertionError("not the table's header:\n" + out)
    return [[cell.strip() for cell in line.strip("|").split("|")] for line in lines[2:]]


def number(cell):
    match = POSITIVE.match(cell)
    if match is None:
        raise AssertionError("not a number: %r" % cell)
    return float(match.group(2))


@unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
class MeasureTest(unittest.TestCase):
    # 200 generations: enough that the time of the generations stands clear
    # of the scatter of the set-up even for 100 vertices.
    ARGS = ["--generations", "200", "--threads", "1", "--repeat", "3"]

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvex-scale-test-")
        cls.keep = cls._tmp.name
        cls.result = run_tool(SCALE, ["--vertices", "100,200", "--populations", "10,20",
                                      "--korvex", korvex_bin(), "--keep", cls.keep] + cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_table_has_a_row_per_vertex_count_and_population_with_positive_numbers(self):
        status, out, err = self.result
        self.assertEqual(status, 0, err)
        rows = rows_of(out)
        self.assertEqual([(r[0], r[2]) for r in rows],
                         [("100", "10"), ("100", "20"), ("200", "10"), ("200", "20")])
        for row in rows:
            self.assertEqual(len(row), 7, row)
            for cell in row[1:]:
                self.assertGreater(number(cell), 0, row)
        # Mean degree 10: about five edges per vertex.
        self.assertEqual([int(r[1]) for r in rows], [500, 500, 1000, 1000])
        self.assertIn("-m DS3 -t 1, 200 generations, median of 3; ", out)

    def test_runs_are_the_asked_korvex_commands(self):
        record = read_record(os.path.join(self.keep, "run_v200_p20_n200_run.json"))
        self.assertEqual(record["generations_run"], 200)
        self.assertEqual(record["end_reason"], "generations")
        self.assertEqual(record["population_size"], 20)
        line = record["command_line"]
        for option, value in (("-m", "DS3"), ("-t", "1"), ("--patience", "0"), ("--seed", "1")):
            self.assertEqual(line[line.index(option) + 1], value, line)
        self.assertEqual(read_record(os.path.join(self.keep, "run_v200_p20_n0_run.json"))
                         ["generations_run"], 0)

    def test_a_kept_pair_is_used_again_and_the_cells_come_from_the_run_records(self):
        pairs = sorted(name for name in os.listdir(self.keep) if name.startswith("pair_v100_"))
        self.assertEqual([name.rsplit("_", 1)[1] for name in pairs],
                         ["first.txt", "second.txt", "truth.txt"])
        stamps = [os.stat(os.path.join(self.keep, name)).st_mtime_ns for name in pairs]
        status, out, err = run_tool(SCALE, ["--vertices", "100", "--populations", "10",
                                            "--korvex", korvex_bin(), "--keep", self.keep,
                                            "--generations", "200", "--threads", "1",
                                            "--repeat", "1"])
        self.assertEqual(status, 0, err)
        self.assertIn("100 vertices: using the pair in", err)
        self.assertEqual([os.stat(os.path.join(self.keep, name)).st_mtime_ns for name in pairs],
                         stamps)
        # With one repeat the cells are the records' own numbers.
        (row,) = rows_of(out)
        wall0 = read_record(os.path.join(self.keep, "run_v100_p10_n0_run.json"))["wall_time_seconds"]
        wall = read_record(os.path.join(self.keep, "run_v100_p10_n200_run.json"))["wall_time_seconds"]
        scale = load_scale()
        self.assertEqual(row[3], scale.significant(wall0))
        self.assertEqual(row[4], scale.significant((wall - wall0) / 200 * 1000.0))

    def test_a_failing_row_says_why_and_the_others_are_still_measured(self):
        # A population of one with the default elite cannot breed: korvex
        # refuses it.
        with tempfile.TemporaryDirectory(prefix="korvex-scale-test-") as keep:
            status, out, err = run_tool(SCALE, ["--vertices", "100", "--populations", "1,10",
                                                "--korvex", korvex_bin(), "--keep", keep,
                                                "--quiet"] + self.ARGS)
        self.assertEqual(status, 1)
        failed, measured = rows_of(out)
        self.assertEqual(failed[:3], ["100", "", "1"])
        self.assertIn("korvex --estimate-memory: ", failed[3])
        self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(measured[2], "10")
        self.assertGreater(number(measured[4]), 0)

    def test_max_memory_and_skip_leave_rows_out(self):
        with tempfile.TemporaryDirectory(prefix="korvex-scale-test-") as keep:
            status, out, err = run_tool(SCALE, ["--vertices", "3000",
                                                "--populations", "10,400,20",
                                                "--skip", "3000x20,5x5", "--max-memory", "60", "--korvex", korvex_bin(),
                                                "--keep", keep, "--quiet", "--generations", "1",
                                                "--repeat", "1", "--threads", "1"])
        self.assertEqual(status, 0, err)
        small, large, left_out = rows_of(out)
        # The estimate counts the networks and the program too: about 20 MiB
        # with 10 members, over 100 with 400.
        self.assertLessEqual(int(small[6]), 60)
        self.assertGreater(number(small[3]), 0)
        self.assertGreater(int(large[6]), 60)
        self.assertRegex(large[3], r"^skipped: estimated [0-9]+ MiB, over --max-memory 60$")
        self.assertEqual(large[4:6], ["", ""])
        self.assertFalse(os.path.exists(os.path.join(keep, "run_v3000_p400_n0_run.json")))
        self.assertEqual(left_out, ["3000", "", "20", "skipped: --skip", "", "", ""])
        self.assertFalse(os.path.exists(os.path.join(keep, "run_v3000_p20_n0_run.json")))


LINE_HEADER = ("| vertices | edges | wall (s) | reading (s) | signatures (s) | seeding (s) "
               "| search (s) | polish (s) | annealing (s) | writing (s) | peak RSS (MiB) "
               "| estimate (MiB) | node correctness |")


@unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
class RecommendedTest(unittest.TestCase):
    LINE = "-m DS3 -p 10 -n 5 --signatures -a 0.5 --init 4 --polish --polish-every 2"

    def test_a_row_per_vertex_count_from_the_run_records_of_its_seeds(self):
        with tempfile.TemporaryDirectory(prefix="korvex-scale-test-") as keep:
            status, out, err = run_tool(SCALE, ["--recommended", "--vertices", "120",
                                                "--seeds", "1,2", "--line", self.LINE,
                                                "--threads", "2", "--korvex", korvex_bin(),
                                                "--keep", keep])
            self.assertEqual(status, 0, err)
            lines = [line for line in out.splitlines() if line.startswith("|")]
            self.assertEqual(lines[0], LINE_HEADER)
            (row,) = [[cell.strip() for cell in line.strip("|").split("|")] for line in lines[2:]]
            records = [read_record(os.path.join(keep, "line_v120_s%d_run.json" % seed))
                       for seed in (1, 2)]
            scale = load_scale()
            self.assertEqual(row[0], "120")
            self.assertEqual(row[2], scale.spread([r["wall_time_seconds"] for r in records]))
            for k, phase in enumerate(scale.PHASES):
                self.assertEqual(row[3 + k], scale.significant(
                    scale.median([r["phase_seconds"][phase] for r in records])), phase)
            self.assertEqual(row[-1], scale.spread([r["truth_correctness"] for r in records], 4))
            self.assertGreater(int(row[-2]), 0)  # the estimate
            self.assertGreater(number(row[-3]), 0)  # the peak
            # The runs are the asked command line, with the pair's truth.
            for seed, record in zip((1, 2), records):
                line = record["command_line"]
                self.assertEqual(line[line.index("--seed") + 1], str(seed))
                self.assertEqual(line[line.index("--init") + 1], "4")
                self.assertTrue(line[line.index("--truth") + 1].endswith("_truth.txt"))
            self.assertIn(", seeds 1,2 (median, range); ", out)


class OptionTest(unittest.TestCase):
    def test_bad_options_are_one_line_and_status_1(self):
        cases = [
            ["--vertices", "0"],
            ["--vertices", "100,x"],
            ["--populations", ""],
            ["--generations", "0"],
            ["--repeat", "-1"],
            ["--contacts-per-pair", "0.5"],
            ["--degree", "nan"],
            ["--measure", "ds3"],
            ["--skip", "1000:100"],
            ["--skip", "0x100"],
            ["--korvex", "/nonexistent/korvex"],
            ["--korvex", "/bin/true", "--gen", "/nonexistent/korvex-gen"],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run_tool(SCALE, args)
                self.assertEqual(status, 1)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("korvex-scale: "), err)
                self.assertEqual(err.count("\n"), 1, err)


class FormatTest(unittest.TestCase):
    def test_cells_have_three_significant_digits_and_no_exponent(self):
        significant = load_scale().significant
        for value, text in [(17.34, "17.3"), (0.012345, "0.0123"), (0.5, "0.500"),
                            (2.0, "2.00"), (1234.4, "1234"), (0.00004567, "0.0000457"),
                            (-0.25, "-0.250"), (0.0, "0")]:
            with self.subTest(value=value):
                self.assertEqual(significant(value), text)


if __name__ == "__main__":
    unittest.main()
