"""Checks of korvex.1: it renders without groff warnings, documents every
option, and quotes the program's help text as the program prints it."""

import os
import re
import shutil
import subprocess
import unittest

from support import REPO_DIR, korvex_bin

MANPAGE = os.path.join(REPO_DIR, "korvex.1")
OPTION_LETTERS = "GHiomdapenfth"
LONG_OPTIONS = ["seed", "patience", "tolerance", "time-limit", "progress", "truth",
                "estimate-memory", "format", "format-G", "format-H", "window", "columns",
                "align-clocks", "time-shift", "write-conserved", "write-pairs", "help", "version"]


def read_manpage():
    with open(MANPAGE, encoding="utf-8") as f:
        return f.read()


class ManpageTest(unittest.TestCase):
    @unittest.skipIf(shutil.which("groff") is None, "groff is not installed")
    def test_renders_without_warnings(self):
        done = subprocess.run(["groff", "-ww", "-z", "-man", MANPAGE], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")

    def test_every_option_has_an_entry(self):
        text = read_manpage()
        for letter in OPTION_LETTERS:
            with self.subTest(option="-" + letter):
                self.assertRegex(text, r"\n\.TP\n\.BI? \\-%s\b" % letter)

    @unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
    def test_help_text_block_matches_the_program(self):
        block = read_manpage().split(".SS Help text", 1)[1]
        block = block.split(".nf\n", 1)[1].split(".fi\n", 1)[0]
        documented = [line.replace("\\-", "-") for line in block.splitlines()]
        done = subprocess.run([korvex_bin(), "-h"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 1)
        # The page shows each leading tab as eight blanks.
        printed = [re.sub(r"^\t", " " * 8, line) for line in done.stdout.splitlines()]
        self.assertEqual(documented, printed)

    @unittest.skipIf(korvex_bin() is None, "korvex is not built (KORVEX_BIN unset)")
    def test_extended_help_text_block_matches_the_program(self):
        page = read_manpage()
        blocks = []
        for heading in (".SS Help text", ".SS Extended help text"):
            block = page.split(heading, 1)[1].split(".nf\n", 1)[1].split(".fi\n", 1)[0]
            blocks.extend(line.replace("\\-", "-") for line in block.splitlines())
        done = subprocess.run([korvex_bin(), "--help"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0)
        printed = [re.sub(r"^\t", " " * 8, line) for line in done.stdout.splitlines()]
        self.assertEqual(blocks, printed)

    def test_every_long_option_has_an_entry(self):
        text = read_manpage()
        for name in LONG_OPTIONS:
            with self.subTest(option="--" + name):
                self.assertRegex(text, r"\n\.TP\n\.BI? \\-\\-%s\b" % name.replace("-", r"\\-"))


if __name__ == "__main__":
    unittest.main()
