"""Shared helpers for the tools tests: where the tools are, running them,
and readers for the file formats they write."""

import os
import subprocess
import sys

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
TOOLS_DIR = os.path.dirname(TESTS_DIR)
REPO_DIR = os.path.dirname(TOOLS_DIR)
DATA_DIR = os.path.join(TESTS_DIR, "data")
GEN = os.path.join(TOOLS_DIR, "korvex-gen")
PLOT = os.path.join(TOOLS_DIR, "korvex-plot")
SCALE = os.path.join(TOOLS_DIR, "korvex-scale")


def run_tool(tool, args, cwd=None, env=None):
    """Runs a tool with this interpreter; returns (status, stdout, stderr)."""
    done = subprocess.run([sys.executable, tool] + list(args), cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def korvex_bin():
    """The built korvex program (from KORVEX_BIN), or None."""
    path = os.environ.get("KORVEX_BIN", "")
    return path if path and os.access(path, os.X_OK) else None


def read_network(path):
    """A network file as korvex reads it: comment lines (first token starting
    with # or %) and blank lines skipped, four fields per line, numeric
    times. Returns a list of (t_start, t_end, name1, name2) with int times
    (the generator writes integers)."""
    contacts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields or fields[0][0] in "#%":
                continue
            if len(fields) != 4:
                raise AssertionError("%s:%d: expected 4 fields: %r" % (path, number, line))
            t_start, t_end = int(fields[0]), int(fields[1])
            if t_start > t_end:
                raise AssertionError("%s:%d: t_start > t_end" % (path, number))
            contacts.append((t_start, t_end, fields[2], fields[3]))
    return contacts


def first_appearance(contacts):
    order, seen = [], set()
    for _, _, a, b in contacts:
        for name in (a, b):
            if name not in seen:
                seen.add(name)
                order.append(name)
    return order


def read_pairs(path, separator=None):
    """Lines of whitespace (or `separator`) separated fields."""
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split(separator) for line in f]


def read_stats(path):
    """A korvex statistics file as a list of {key: text value} entries."""
    entries, current = [], {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line == "":
                entries.append(current)
                current = {}
            else:
                key, value = line.split(" ")
                current[key] = value
    if current:
        entries.append(current)
    return entries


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
