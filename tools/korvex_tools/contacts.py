"""Network files and pair files.

A network file holds one contact a line, "t_start t_end name1 name2";
blank lines and comment lines (first token starting with # or %) are
skipped, as korvex skips them. A pair file (an alignment, a truth) holds
"name1 name2" a line; a pair list names pairs of network files."""

import os

from korvex_tools.errors import Failure
from korvex_tools.files import write_text
from korvex_tools.streams import SplitMix64


def read_contacts(path):
    """The contact lines of a network file as (t_start, t_end, name1, name2)
    tuples of the texts as written."""
    contacts = []
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                fields = line.split()
                if not fields or fields[0][0] in "#%":
                    continue
                if len(fields) != 4:
                    raise Failure("%s:%d: expected 4 fields" % (path, number))
                contacts.append(tuple(fields))
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e))
    return contacts


def vertex_order(contacts):
    """The vertex names of (t_start, t_end, a, b) contacts in order of first
    appearance."""
    order, seen = [], set()
    for _, _, a, b in contacts:
        for name in (a, b):
            if name not in seen:
                seen.add(name)
                order.append(name)
    return order


def contact_lines(contacts, comment=None):
    """The lines of a network file: the comment (a line of its own, "# "
    added) and "t_start t_end a b" per contact."""
    lines = [] if comment is None else ["# %s\n" % comment]
    lines.extend("%s %s %s %s\n" % tuple(c) for c in contacts)
    return lines


def write_contacts(path, contacts, comment=None):
    write_text(path, contact_lines(contacts, comment))


def read_pairs(path, separator=None):
    """The lines of a pair file (or any file of separated fields) as lists of
    fields split at white space, or at `separator`."""
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n").split(separator) for line in f]
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e))


def pair_lines(pairs, separator=" "):
    return ["%s%s%s\n" % (a, separator, b) for a, b in pairs]


def write_pairs(path, pairs):
    write_text(path, pair_lines(pairs))


def renamed(contacts, seed):
    """The lines shuffled and every vertex renamed to a fresh random name
    (r and eight digits); returns (contacts, {old name: new name})."""
    rng = SplitMix64(seed)
    names = vertex_order(contacts)
    fresh, used = {}, set()
    for name in names:
        while True:
            candidate = "r%08d" % rng.below(10 ** 8)
            if candidate not in used:
                break
        used.add(candidate)
        fresh[name] = candidate
    lines = [(t0, t1, fresh[a], fresh[b]) for t0, t1, a, b in contacts]
    rng.shuffle(lines)
    return lines, fresh


def read_pair_list(path):
    """A list of network pairs: lines `label<TAB>first<TAB>second<TAB>truth`
    or, separated by blanks, `first second truth` (label: the second file's
    base name); blank lines and lines starting with # are skipped. Relative
    paths are relative to the list's directory; a truth of `names` (each
    vertex matches the vertex of the same name) is kept as the word. Returns
    (label, first, second, truth) tuples."""
    pairs = []
    base = os.path.dirname(os.path.abspath(path))
    here = lambda p: p if os.path.isabs(p) else os.path.join(base, p)
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except OSError as e:
        raise Failure("cannot read %s: %s" % (path, e.strerror or e))
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        fields = line.split("\t") if "\t" in line else line.split()
        if len(fields) == 3:
            fields = [os.path.basename(fields[1])] + fields
        if len(fields) != 4:
            raise Failure("%s:%d: expected first, second and truth (or a label and them)"
                          % (path, number))
        label, first, second, truth = fields
        pairs.append((label, here(first), here(second),
                      truth if truth == "names" else here(truth)))
    return pairs
