"""The command-line conventions of the tools: a bad option and every
Failure are one line "PROG: message" on standard error and exit status 1."""

import argparse
import sys

from korvex_tools.errors import Failure


class Parser(argparse.ArgumentParser):
    """argparse with the tools' error convention (argparse alone prints the
    usage and exits with 2)."""

    def error(self, message):
        sys.stderr.write("%s: %s\n" % (self.prog, message))
        sys.exit(1)


def run_main(prog, main):
    """Runs main(argv) and exits with its status; a Failure becomes one line
    on standard error and status 1."""
    try:
        sys.exit(main(sys.argv[1:]))
    except Failure as e:
        sys.stderr.write("%s: %s\n" % (prog, e))
        sys.exit(1)


def shorten(text, limit=60):
    """Text quoted in a message, cut to `limit` characters."""
    return text if len(text) <= limit else text[:limit] + "..."
