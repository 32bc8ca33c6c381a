"""Seeded random-number generators, implemented here so that a seed gives the
same numbers with any Python 3 on any machine: SplitMix64 (one stream per
seed) and xoshiro256** seeded through SplitMix64 from (seed, stream), for
independent streams of one seed. Every draw is made with integer arithmetic
and +, -, *, / on floats only."""

from bisect import bisect_right

MASK64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def _mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
    return z ^ (z >> 31)


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK64


class Stream:
    """The draws made from a generator's 64-bit outputs (next64)."""

    def next64(self):
        raise NotImplementedError

    def random(self):
        """Uniform float in [0, 1) with 53 random bits."""
        return (self.next64() >> 11) * (1.0 / 9007199254740992.0)

    def below(self, n):
        """Uniform integer in [0, n), n >= 1, without modulo bias."""
        if n <= 1:
            return 0
        bits = (n - 1).bit_length()
        while True:
            value = self.next64() >> (64 - bits)
            if value < n:
                return value

    def randint(self, low, high):
        """Uniform integer in [low, high]."""
        return low + self.below(high - low + 1)

    def shuffle(self, items):
        """Fisher-Yates, in place."""
        for i in range(len(items) - 1, 0, -1):
            j = self.below(i + 1)
            items[i], items[j] = items[j], items[i]

    def geometric(self, mean):
        """Number of trials up to the first failure: 1, 2, ... with the given
        mean (>= 1), drawn by repeated coin flips so no logarithm is needed."""
        keep_going = 1.0 - 1.0 / mean
        count = 1
        while self.random() < keep_going:
            count += 1
        return count

    def normalish(self):
        """Approximately standard normal: the Irwin-Hall sum of 12 uniforms
        minus 6 (mean 0, variance 1, bounded by +-6)."""
        total = 0.0
        for _ in range(12):
            total += self.random()
        return total - 6.0


class SplitMix64(Stream):
    """SplitMix64: small, and fast enough for a few hundred thousand lines."""

    def __init__(self, seed):
        self.x = seed & MASK64

    def next64(self):
        self.x = (self.x + GOLDEN) & MASK64
        return _mix(self.x)


class Xoshiro256ss(Stream):
    """xoshiro256** whose state is four SplitMix64 outputs started from
    seed ^ (stream * 0xD1B54A32D192ED03): one stream per (seed, stream)."""

    def __init__(self, seed, stream):
        x = (seed ^ (stream * 0xD1B54A32D192ED03)) & MASK64
        state = []
        for _ in range(4):
            x = (x + GOLDEN) & MASK64
            state.append(_mix(x))
        self.s = state

    def next64(self):
        s0, s1, s2, s3 = self.s
        result = (_rotl((s1 * 5) & MASK64, 7) * 9) & MASK64
        t = (s1 << 17) & MASK64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = _rotl(s3, 45)
        self.s = [s0, s1, s2, s3]
        return result


class WeightedChoice:
    """Draws an item with probability proportional to its weight."""

    def __init__(self, items, weights):
        self.items = list(items)
        self.cumulative = []
        total = 0.0
        for w in weights:
            total += w
            self.cumulative.append(total)
        self.total = total

    def draw(self, rng):
        point = rng.random() * self.total
        k = bisect_right(self.cumulative, point)
        if k >= len(self.items):
            k = len(self.items) - 1
        return self.items[k]
