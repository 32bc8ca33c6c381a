"""Shared helpers for the tools tests: where the tools are, running them,
and the readers of korvex_tools for the file formats they write."""

import importlib.machinery
import os
import subprocess
import sys
import types

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
TOOLS_DIR = os.path.dirname(TESTS_DIR)
REPO_DIR = os.path.dirname(TOOLS_DIR)
DATA_DIR = os.path.join(TESTS_DIR, "data")
GEN = os.path.join(TOOLS_DIR, "korvex-gen")
PLOT = os.path.join(TOOLS_DIR, "korvex-plot")
SCALE = os.path.join(TOOLS_DIR, "korvex-scale")
TABLE = os.path.join(TOOLS_DIR, "korvex-quality-table")

sys.path.insert(0, TOOLS_DIR)
from korvex_tools import binary, contacts, stats  # noqa: E402

# The built program (from KORVEX_BIN), or None.
korvex_bin = binary.environment_korvex
first_appearance = contacts.vertex_order
read_pairs = contacts.read_pairs


def load_tool(path):
    """A tool as a module, for the tests of its functions."""
    loader = importlib.machinery.SourceFileLoader(
        os.path.basename(path).replace("-", "_"), path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module


def run_tool(tool, args, cwd=None, env=None):
    """Runs a tool with this interpreter; returns (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, tool] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def read_network(path):
    """A network file as korvex reads it, with int times (the generator
    writes integers) and t_start <= t_end checked: a list of (t_start, t_end,
    name1, name2)."""
    out = []
    for number, (t_start, t_end, a, b) in enumerate(contacts.read_contacts(path), 1):
        t_start, t_end = int(t_start), int(t_end)
        if t_start > t_end:
            raise AssertionError("%s: contact %d: t_start > t_end" % (path, number))
        out.append((t_start, t_end, a, b))
    return out


def read_record(path):
    """A run record as a dict."""
    return stats.read_run_record(path)


def read_stats(path):
    """A korvex statistics file as a list of {key: text value} entries."""
    return [entry.text for entry in stats.read_stats(path)]


def png_size(path):
    """(width, height) from a PNG's signature and IHDR chunk; raises
    AssertionError when the file is not a PNG."""
    with open(path, "rb") as f:
        head = f.read(33)
    if len(head) < 33 or head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("%s: no PNG signature" % path)
    if head[8:12] != b"\x00\x00\x00\x0d" or head[12:16] != b"IHDR":
        raise AssertionError("%s: first chunk is not IHDR" % path)
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
