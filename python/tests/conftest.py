"""Fixtures of the korvex package tests: the example pair, the real data
sets when they are beside the checkout, and runs of the built program to
compare the package with."""

import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("KORVEX_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
FIRST = os.path.join(EXAMPLES, "contacts.txt")
SECOND = os.path.join(EXAMPLES, "contacts_perturbed.txt")
TRUTH = os.path.join(EXAMPLES, "truth_alignment.txt")
SIMILARITY = os.path.join(EXAMPLES, "similarity.txt")
# Real data sets, found beside the checkout; tests that need them skip.
TEMPORAL = os.path.join(os.path.dirname(SOURCE_DIR), "shared", "data", "temporal")


def korvex_bin():
    path = os.environ.get("KORVEX_BIN", "")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("KORVEX_BIN does not name the built program")
    return path


def run_program(args, cwd):
    """Runs the built program; returns its standard output."""
    done = subprocess.run([korvex_bin()] + [str(a) for a in args], cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def read_stats(path):
    """The statistics entry of a final statistics file: key -> text."""
    entry = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2:
                entry[fields[0]] = fields[1]
    return entry


def read_pairs(path):
    with open(path) as f:
        return [tuple(line.split()) for line in f if line.strip()]


def temporal(name):
    path = os.path.join(TEMPORAL, name)
    if not os.path.exists(path):
        pytest.skip("real data set %s is not beside the checkout" % name)
    return path
