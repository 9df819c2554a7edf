"""Pure-Python recomputation of the random source and the ARMA recursion of ``simulate``.

Written from the published algorithms alone (the reference MT19937-64 of Matsumoto and Nishimura
and Marsaglia's polar method), without calling into quorvel or numpy's generators, so that the
values it produces check the compiled code independently. The Python tests import it; run as a
script it prints the constants of tests/cpp/test_simulation.cpp:

    python tests/python/reference/simulation_reference.py
"""

from __future__ import annotations

import math
from fractions import Fraction

MASK64 = (1 << 64) - 1


class MT19937_64:
    """The reference 64-bit Mersenne Twister (init_genrand64 and genrand64_int64)."""

    NN = 312
    MM = 156
    MATRIX_A = 0xB5026F5AA96619E9
    UPPER_MASK = 0xFFFFFFFF80000000
    LOWER_MASK = 0x7FFFFFFF

    def __init__(self, seed: int) -> None:
        self.mt = [seed & MASK64]
        for i in range(1, self.NN):
            previous = self.mt[-1]
            self.mt.append((6364136223846793005 * (previous ^ (previous >> 62)) + i) & MASK64)
        self.index = self.NN

    def _twist(self) -> None:
        mt = self.mt
        for i in range(self.NN):
            x = (mt[i] & self.UPPER_MASK) | (mt[(i + 1) % self.NN] & self.LOWER_MASK)
            mt[i] = mt[(i + self.MM) % self.NN] ^ (x >> 1) ^ (self.MATRIX_A if x & 1 else 0)
        self.index = 0

    def next(self) -> int:
        if self.index >= self.NN:
            self._twist()
        x = self.mt[self.index]
        self.index += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & MASK64


def engine_seed(seed: int) -> int:
    """A 32-bit signed seed, sign-extended to the engine's 64 bits."""
    if not -(2**31) <= seed < 2**31:
        raise ValueError("seed must be a 32-bit signed integer")
    return seed & MASK64


def unit_interval(bits: int) -> float:
    """bits / 2^64 with one correct rounding (Python's int-to-float), kept below 1."""
    u = float(bits) * 2.0**-64
    return u if u < 1.0 else 1.0 - 2.0**-53


def fma(x: float, y: float, z: float) -> float:
    """x * y + z rounded once, computed exactly with fractions."""
    return float(Fraction(x) * Fraction(y) + Fraction(z))


def normals(count: int, seed: int) -> tuple[list[float], int]:
    """The first `count` polar-method normals from `seed` and the number of rejected pairs.

    Each accepted pair (a, b) gives b*m, then a*m; an odd count leaves the last a*m unused.
    """
    if seed == 0:
        raise ValueError("seed 0 stands for the clock; the reference needs a fixed seed")
    engine = MT19937_64(engine_seed(seed))
    values: list[float] = []
    rejected = 0
    while len(values) < count:
        a = 2.0 * unit_interval(engine.next()) - 1.0
        b = 2.0 * unit_interval(engine.next()) - 1.0
        w = fma(b, b, a * a)
        if w > 1.0 or w == 0.0:
            rejected += 1
            continue
        m = math.sqrt((math.log(w) * -2.0) / w)
        values += [b * m, a * m]
    return values[:count], rejected


def wrap32(value: int) -> int:
    return (value + 2**31) % 2**32 - 2**31


def simulate(phi=(), theta=(), mu=0.0, n=100, e=(), burn_in=100, seed=1) -> list[float]:
    """The ARMA recursion started at the mean, for valid sizes and a nonzero seed.

    The r + 1 values of the start are always discarded: a shorter burn-in is lengthened. Supplied
    innovations without a burn-in start the process at rest (innovations 0 before them).
    """
    p, q = len(phi), len(theta)
    r = max(p, q)
    discard = max(burn_in, r + 1)
    total = n + discard
    if len(e) > 0:
        before = [0.0] * discard if burn_in == 0 else normals(discard, wrap32(seed + 1))[0]
        innovations = before + [float(v) for v in e]
    else:
        innovations = normals(total, seed)[0]
    phi_sum = 0.0
    for coefficient in phi:
        phi_sum += coefficient
    c = (1.0 - phi_sum) * mu if p > 0 else mu
    x = [float(mu)] * total
    for t in range(r + 1, total):
        value = c + innovations[t]
        if p > 0:
            value += sum_in_order(phi[j - 1] * x[t - j] for j in range(1, p + 1))
        if q > 0:
            value += sum_in_order(theta[j - 1] * innovations[t - j] for j in range(1, q + 1))
        x[t] = value
    return x[discard:]


def sum_in_order(terms) -> float:
    total = 0.0
    for term in terms:
        total += term
    return total


def cpp_array(values) -> str:
    return "{" + ", ".join(repr(v) for v in values) + "}"


def main() -> None:
    default = MT19937_64(5489)
    first = [default.next() for _ in range(3)]
    for _ in range(10000 - 3):
        tenth_thousand = default.next()
    print(f"engine seed 5489: first outputs {first}, output 10000 = {tenth_thousand}")
    for seed in (-1, -(2**31)):
        engine = MT19937_64(engine_seed(seed))
        print(f"engine seed {seed}: first outputs {[engine.next() for _ in range(3)]}")
    for seed in (42, -1, 2**31 - 1, -(2**31)):
        values, rejected = normals(7, seed)
        print(f"normals seed {seed} ({rejected} pairs rejected): {cpp_array(values)}")
    series = simulate(phi=(0.7,), theta=(-0.3,), mu=10.0, n=6, burn_in=3, seed=42)
    print(f"simulate ARMA(1, 1) seed 42, n 6, burn-in 3: {cpp_array(series)}")


if __name__ == "__main__":
    main()
