"""The error every tool reports as one line on standard error."""


class Failure(Exception):
    """A user-facing error: printed as "PROG: message", exit status 1."""
