"""Network files and pair files.

A network file holds one contact a line, "t_start t_end name1 name2";
blank lines and comment lines (first token starting with # or %) are
skipped, as korvex skips them. A pair file (an alignment, a truth) holds
"name1 name2" a line."""

from korvex_tools.errors import Failure
from korvex_tools.files import write_text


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
