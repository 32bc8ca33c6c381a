"""Writing an output file whole or not at all, as korvex writes its own: the
text goes to "<path>.tmp-XXXXXX" beside the file and is renamed over it once
complete, so an interrupted or failed write leaves the old file (or none),
never a part. A device, pipe or symbolic link is written in place (renaming
over /dev/stdout would replace the link, not write to it)."""

import json
import os
import stat
import tempfile

from korvex_tools.errors import Failure


def _new_file_mode():
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def write_text(path, text):
    """Writes `text` (a string, or an iterable of strings) to `path`.
    Raises Failure("cannot write PATH: reason") when it cannot."""
    chunks = [text] if isinstance(text, str) else text
    try:
        try:
            status = os.lstat(path)
        except FileNotFoundError:
            status = None
        if status is not None and stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(21, "Is a directory")
        if status is not None and not stat.S_ISREG(status.st_mode):
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.writelines(chunks)
            return
        directory, name = os.path.split(path)
        fd, temp = tempfile.mkstemp(prefix=name + ".tmp-", dir=directory or ".")
        try:
            os.fchmod(fd, stat.S_IMODE(status.st_mode) if status else _new_file_mode())
            with open(fd, "w", encoding="utf-8", newline="\n") as f:
                f.writelines(chunks)
            os.replace(temp, path)
        except BaseException:
            try:
                os.unlink(temp)
            except OSError:
                pass
            raise
    except OSError as e:
        raise Failure("cannot write %s: %s" % (path, e.strerror or e))


def write_json(path, value):
    """`value` as JSON, written like write_text."""
    write_text(path, json.dumps(value))


def slug(text):
    """`text` as a file name: every character but letters and digits made _."""
    return "".join(ch if ch.isalnum() else "_" for ch in text).strip("_") or "pair"
