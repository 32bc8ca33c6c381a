"""The tools as `cmake --install` leaves them: installed into a temporary
prefix they import their shared package from the installed data directory
and run the installed korvex, not the build tree's (KORVEX_BUILD_DIR names
the build; KORVEX_CMAKE the cmake program)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import REPO_DIR

BUILD = os.environ.get("KORVEX_BUILD_DIR", "")
CMAKE = os.environ.get("KORVEX_CMAKE", "") or shutil.which("cmake")
EXAMPLES = os.path.join(REPO_DIR, "examples")


@unittest.skipIf(not BUILD or not os.path.isfile(os.path.join(BUILD, "korvex")) or not CMAKE,
                 "no built tree to install (KORVEX_BUILD_DIR unset or korvex not built)")
class InstalledToolsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="korvex-install-test-")
        cls.prefix = os.path.join(cls._tmp.name, "prefix")
        done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + done.stdout)
        cls.bin = os.path.join(cls.prefix, "bin")
        # Neither the source tree nor the build on any path the tools look
        # at: a copy of the tools' own interpreter's PATH without them.
        cls.env = {k: v for k, v in os.environ.items() if k != "KORVEX_BIN"}
        cls.env["PATH"] = os.pathsep.join(
            d for d in os.environ.get("PATH", "").split(os.pathsep)
            if d and not os.path.isfile(os.path.join(d, "korvex")))
        cls.env["PYTHONDONTWRITEBYTECODE"] = "1"

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def run_installed(self, tool, args, cwd):
        # Started as the installed file: its directory, not the source
        # tree's, decides where the package and the program are found.
        return subprocess.run([sys.executable, os.path.join(self.bin, tool)] + args, cwd=cwd,
                              env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=120)

    def test_every_tool_imports_its_installed_package(self):
        package = os.path.join(self.prefix, "share", "korvex", "python", "korvex_tools")
        self.assertTrue(os.path.isfile(os.path.join(package, "stats.py")))
        for tool in ("korvex-gen", "korvex-plot", "korvex-scale", "korvex-quality-table",
                     "korvex-differ-table", "korvex-anchor-table"):
            with self.subTest(tool=tool):
                done = self.run_installed(tool, ["--help"], cwd=self._tmp.name)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("usage: %s" % tool, done.stdout)
        # The differ table's default best-known table is the installed one.
        done = self.run_installed("korvex-differ-table", ["--help"], cwd=self._tmp.name)
        self.assertIn(os.path.join(self.prefix, "share", "korvex", "python",
                                   "differ-best-known.tsv"), "".join(done.stdout.split()))
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share", "korvex", "python",
                                                    "differ-best-known.tsv")))

    def test_quality_table_runs_the_installed_program(self):
        work = os.path.join(self._tmp.name, "work")
        done = self.run_installed("korvex-quality-table", [
            "--pair", os.path.join(EXAMPLES, "contacts.txt"),
            os.path.join(EXAMPLES, "contacts_perturbed.txt"),
            os.path.join(EXAMPLES, "truth_alignment.txt"),
            "--commands", "plain", "--plain", "-m EC -p 4 -n 1", "--seeds", "1",
            "--work", work, "--quiet"], cwd=self._tmp.name)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("| contacts_perturbed.txt | plain |", done.stdout)
        with open(os.path.join(work, "contacts_perturbed_txt", "plain_s1_result.json")) as f:
            program = json.load(f)["binary"].split(" ")[0]
        self.assertEqual(program, os.path.join(self.bin, "korvex"))


if __name__ == "__main__":
    unittest.main()
