"""Finding and running the korvex program and the other tools."""

import os
import re
import shutil
import subprocess
import sys

from korvex_tools.errors import Failure

# The README's recommended command line without the files (-G, -H, -o): the
# line the tools run as "recommended".
RECOMMENDED = ("-m DS3 -p 100 -n 200 -t 8 --signatures --init 50 --polish --polish-every 50 "
               "--anneal --time-limit 60")

# What `korvex ... --estimate-memory` prints on standard output.
ESTIMATE_LINE = re.compile(r"^estimated memory: ([0-9]+) MiB$", re.M)


def _executable(path):
    return os.access(path, os.X_OK) and not os.path.isdir(path)


def environment_korvex():
    """The program named by KORVEX_BIN when that is an executable file, else
    None (the tests use this to skip what needs a built program)."""
    path = os.environ.get("KORVEX_BIN", "")
    return path if path and _executable(path) else None


def find_korvex(given, tool_dir):
    """The program a tool runs: `given` (its --korvex option), else
    $KORVEX_BIN, else korvex in `tool_dir` (where an installed tool finds the
    installed program), else the source tree's build/korvex beside tool_dir,
    else korvex on the PATH. Raises Failure when none is an executable."""
    if given:
        if not _executable(given):
            raise Failure("cannot run %s: not an executable file" % given)
        return given
    env = os.environ.get("KORVEX_BIN", "")
    if env:
        if not _executable(env):
            raise Failure("KORVEX_BIN=%s: not an executable file" % env)
        return env
    for candidate in (os.path.join(tool_dir, "korvex"),
                      os.path.join(tool_dir, os.pardir, "build", "korvex")):
        if _executable(candidate):
            return os.path.normpath(candidate)
    found = shutil.which("korvex")
    if found is None:
        raise Failure("korvex not found beside this tool, in build/ or on the PATH "
                      "(give --korvex PATH)")
    return found


def tool_command(path):
    """How to start a tool or helper script: directly when it is executable,
    else with this interpreter."""
    if os.access(path, os.X_OK):
        return [path]
    return [sys.executable, path]


def run(command, **options):
    """subprocess.run with standard input closed; Failure("cannot run PROGRAM:
    reason") when the program cannot be started."""
    options.setdefault("stdin", subprocess.DEVNULL)
    try:
        return subprocess.run(command, **options)
    except OSError as e:
        raise Failure("cannot run %s: %s" % (command[0], e.strerror or e))


def run_captured(command, **options):
    """run() with standard output and error captured as text."""
    return run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)


def last_line(text, status=None):
    """The last non-blank line of a program's error output, or "exit status
    N" when it printed none."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    if lines:
        return lines[-1]
    return "exit status %s" % status


class NoEstimate(Failure):
    """korvex ran but printed no memory estimate (it refused the command
    line, say); the message ends with its last error line."""


def estimate_memory(korvex, args, timeout=None):
    """korvex's own estimate in MiB of the run `args` (its whole command line
    without the program), from `korvex ARGS --estimate-memory`. Raises
    NoEstimate when korvex gives none, Failure when it cannot be started."""
    done = run_captured([korvex] + list(args) + ["--estimate-memory"], timeout=timeout)
    found = ESTIMATE_LINE.findall(done.stdout)
    if done.returncode == 0 and len(found) == 1:
        return int(found[0])
    raise NoEstimate("korvex --estimate-memory: %s" % last_line(done.stderr, done.returncode))


def stamp(korvex):
    """What tells one build of the program from another: its path, size and
    modification time (a run is reused only under the same stamp)."""
    st = os.stat(korvex)
    return "%s %d %d" % (os.path.abspath(korvex), st.st_size, st.st_mtime_ns)
