"""Summaries of replicate results: the median and linearly interpolated
quantiles."""

import math
import statistics


def median(values):
    """The middle value, or the mean of the two middle ones."""
    return statistics.median(values)


def quantile(sorted_values, q):
    """Linear interpolation between the closest ranks (numpy's default and
    R's type 7) of values sorted in increasing order, one value or more."""
    position = (len(sorted_values) - 1) * q
    low = math.floor(position)
    high = min(low + 1, len(sorted_values) - 1)
    return sorted_values[low] + (sorted_values[high] - sorted_values[low]) * (position - low)


def spread(values, digits):
    """`median (min-max)` of the values, or `median` when they are all equal."""
    if any(v is None for v in values):
        return "n/a"
    fmt = "%%.%df" % digits
    if digits >= 3 and 0 < max(abs(v) for v in values) < 0.01:
        fmt = "%.3g"  # tiny scores (big sparse networks): keep three significant digits
    middle = fmt % median(values)
    low, high = fmt % min(values), fmt % max(values)
    return middle if low == high else "%s (%s-%s)" % (middle, low, high)
