import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import _quorvel
from reference import simulation_reference as reference

AR_MESSAGE = "AR parameters must specify a stationary process."
MA_MESSAGE = "MA parameters must specify an invertible process."
SIZE_MESSAGE = "Provided error vector has incorrect size."

DOCSTRING = """
        Simulate an ARMA(p, q) process with normal errors.
        
        Parameters
        ----------
        phi : numpy.ndarray, optional
            AR parameters (default: empty)
        theta : numpy.ndarray, optional
            MA parameters (default: empty)
        mu : float, optional
            Location parameter (default: 0.0)
        n : int, optional
            Sample size (default: 100)
        e : numpy.ndarray, optional
            Innovations (must be of length n) (default: empty)
        burn_in : int, optional
            Burn-in period (default: 100)
        seed : int, optional
            Random seed (default: 0, uses current time)
        
        Returns
        -------
        numpy.ndarray
            Simulated time series.
    """


def test_defaults_give_100_values_of_noise():
    y = _quorvel.simulate()
    assert y.shape == (100,)
    assert y.dtype == np.float64
    assert y.flags.writeable
    assert np.all(np.isfinite(y))
    # Statistics only on a fixed seed: the default seed 0 draws from the clock.
    explicit = _quorvel.simulate(phi=[], theta=[], mu=0.0, n=100, burn_in=100, seed=5)
    np.testing.assert_array_equal(_quorvel.simulate(seed=5), explicit)
    assert abs(explicit.mean()) < 0.5
    assert 0.6 < explicit.std() < 1.4


def test_signature_defaults_and_docstring():
    # pybind11 lays __doc__ out as the signature, a blank line, the docstring and a newline.
    signature, rest = _quorvel.simulate.__doc__.split("\n", 1)
    assert rest == "\n" + DOCSTRING + "\n"
    # Annotations vary with the binding generator; the names, order and defaults do not.
    defaults = re.findall(r"(\w+): .*? = (array\(\[\], dtype=float64\)|[\w.]+)(?=, \w+: |\) -> )",
                          signature)
    assert defaults == [
        ("phi", "array([], dtype=float64)"),
        ("theta", "array([], dtype=float64)"),
        ("mu", "0.0"),
        ("n", "100"),
        ("e", "array([], dtype=float64)"),
        ("burn_in", "100"),
        ("seed", "0"),
    ]
    assert signature.startswith("simulate(phi: ")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(phi=[1.0]), AR_MESSAGE),
        (dict(phi=np.array([0.5, 0.6])), AR_MESSAGE),
        (dict(phi=[np.nan]), AR_MESSAGE),
        (dict(theta=[1.0]), MA_MESSAGE),
        (dict(theta=[0.0, 1.25]), MA_MESSAGE),
        (dict(phi=[1.0], theta=[1.0]), AR_MESSAGE),
        # The coefficient checks come before the length of e.
        (dict(phi=[1.0], n=50, e=np.zeros(49)), AR_MESSAGE),
        (dict(theta=[-2.0], n=5, e=np.zeros(4)), MA_MESSAGE),
        (dict(n=50, e=np.zeros(49)), SIZE_MESSAGE),
        (dict(n=50, burn_in=10, e=np.zeros(60)), SIZE_MESSAGE),
        (dict(n=-1, e=np.zeros(3)), SIZE_MESSAGE),
    ],
)
def test_invalid_arguments_raise_value_error(kwargs, message):
    with pytest.raises(ValueError) as error:
        _quorvel.simulate(seed=1, **kwargs)
    assert str(error.value) == message


@pytest.mark.parametrize(
    "kwargs, argument",
    [
        (dict(n=-1), "n"),
        (dict(n=10, burn_in=-20), "burn_in"),
        (dict(n=5, e=np.zeros(5), burn_in=-1), "burn_in"),
        (dict(n=10, burn_in=-5), "burn_in"),  # n + burn_in >= 0 does not make it valid
        (dict(n=-(2**31), burn_in=-1), "n"),
    ],
)
def test_negative_sizes_are_both_value_and_memory_errors(kwargs, argument):
    with pytest.raises(_quorvel.NegativeSizeError,
                       match=rf"^{argument} must be non-negative, got -\d+$") as error:
        _quorvel.simulate(seed=1, **kwargs)
    assert isinstance(error.value, ValueError)
    assert isinstance(error.value, MemoryError)


def test_negative_size_error_is_catchable_as_either_base():
    for base in (ValueError, MemoryError):
        with pytest.raises(base):
            _quorvel.simulate(n=-1)
    assert issubclass(_quorvel.NegativeSizeError, ValueError)
    assert issubclass(_quorvel.NegativeSizeError, MemoryError)


def test_a_total_beyond_32_bits_is_a_memory_error():
    with pytest.raises(MemoryError) as error:
        _quorvel.simulate(n=2**31 - 1, burn_in=1, seed=1)
    assert not isinstance(error.value, ValueError)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(burn_in=1_000_001), r"^burn_in must be at most 1000000, got 1000001$"),
        (dict(burn_in=2**31 - 1), r"^burn_in must be at most 1000000, got 2147483647$"),
        (dict(mu=np.inf), r"^mu must be finite, got inf$"),
        (dict(mu=-np.inf), r"^mu must be finite, got -inf$"),
        (dict(mu=np.nan), r"^mu must be finite, got nan$"),
        (dict(n=4, e=np.array([1.0, 1.0, np.nan, 1.0])), r"^e must hold finite numbers only, but "
                                                        r"e\[2\] is nan$"),
        (dict(n=2, e=np.array([1.0, -np.inf])), r"e\[1\] is -inf$"),
    ],
)
def test_values_that_would_poison_the_series_are_refused(kwargs, message):
    with pytest.raises(ValueError, match=message):
        _quorvel.simulate(seed=1, **kwargs)


def test_the_largest_burn_in_is_accepted():
    assert _quorvel.simulate(n=2, burn_in=1_000_000, seed=1).shape == (2,)


def test_unallocatable_result_raises_memory_error_and_the_interpreter_survives():
    code = textwrap.dedent(
        """
        import resource
        import _quorvel
        with open("/proc/self/status") as status:
            kib = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
        limit = kib * 1024 + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            _quorvel.simulate(n=100_000_000, burn_in=0, seed=1)  # 800 MB
        except MemoryError:
            print("MemoryError", _quorvel.simulate(n=3, seed=1).size)
        """
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["MemoryError", "3"]


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(n=1.5), r"^n must be an integer, got float$"),
        (dict(n="100"), r"^n must be an integer, got str$"),
        (dict(seed=2**31), r"^seed must be an integer from -2147483648 to 2147483647, got 2147483648$"),
        (dict(burn_in=-(2**31) - 1), r"^burn_in must be an integer from"),
        (dict(mu="1.0"), r"^mu must be a real number, got str$"),
        (dict(mu=1j), r"^mu must be a real number, got complex$"),
        (dict(mu=np.complex64(1.0)), r"^mu must be a real number, got a complex numpy.complex64$"),
        (dict(mu=np.ones(2)), r"^mu must be a real number, got an array of shape \(2,\)$"),
        (dict(phi=np.zeros((2, 2))), r"^phi must be a one-dimensional array .* shape \(2, 2\)$"),
        (dict(e=np.zeros((1, 3))), r"^e must be a one-dimensional array .* shape \(1, 3\)$"),
        (dict(theta=np.array([0.5 + 0.5j])), r"^theta must be real, got a complex array"),
    ],
)
def test_unconvertible_arguments_raise_type_error(kwargs, message):
    with pytest.raises(TypeError, match=message):
        _quorvel.simulate(**kwargs)


@pytest.mark.parametrize("kwargs", [dict(), dict(burn_in=0), dict(phi=[0.5], theta=[0.2])])
def test_zero_length(kwargs):
    y = _quorvel.simulate(n=0, seed=3, **kwargs)
    assert y.shape == (0,)
    assert y.dtype == np.float64


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(phi=[0.7], theta=[-0.3], mu=10.0, n=500),
        dict(n=20, burn_in=0),
        dict(phi=[0.5], n=6, e=np.arange(6.0), burn_in=4),
    ],
)
def test_same_nonzero_seed_same_series(kwargs):
    first = _quorvel.simulate(seed=42, **kwargs)
    np.testing.assert_array_equal(first, _quorvel.simulate(seed=42, **kwargs))
    assert not np.array_equal(first, _quorvel.simulate(seed=43, **kwargs))


@pytest.mark.parametrize(
    "kwargs",
    [
        dict(phi=(0.7,), theta=(-0.3,), mu=10.0, n=50, burn_in=20, seed=42),
        # An odd total leaves the last drawn value unused.
        dict(phi=(0.5, -0.2), theta=(0.4, 0.2), mu=-1.0, n=40, burn_in=7, seed=-7),
        dict(theta=(0.5, 0.0, 0.25), mu=2.0, n=30, burn_in=0, seed=2**31 - 1),
        # Supplied innovations: the burn-in is drawn from seed + 1, which wraps to -2^31 and is
        # sign-extended for the engine.
        dict(phi=(0.6,), theta=(0.3,), mu=1.0, n=12, e=tuple(np.linspace(-1, 1, 12)), burn_in=5,
             seed=2**31 - 1),
        dict(phi=(0.6,), n=8, e=(1.0,) * 8, burn_in=3, seed=-2),  # burn-in seed -1
        # Burn-ins shorter than the start, lengthened to r + 1: drawn, from seed + 1, and at rest.
        dict(phi=tuple(np.full(150, 1e-3)), mu=2.0, n=60, seed=5),
        dict(phi=(0.5, 0.3), theta=(0.2, 0.1, 0.3), mu=1.0, n=10, e=tuple(np.arange(10.0)),
             burn_in=1, seed=8),
        dict(phi=(0.5, 0.3), theta=(0.2,), mu=-1.0, n=10, e=tuple(np.arange(10.0)), burn_in=0,
             seed=8),
    ],
)
def test_matches_the_reference_recursion(kwargs):
    arrays = {k: np.asarray(v, dtype=float) for k, v in kwargs.items() if k in ("phi", "theta", "e")}
    y = _quorvel.simulate(**{**kwargs, **arrays})
    # Bit for bit: the arithmetic, the fused multiply-add included, is fixed.
    np.testing.assert_array_equal(y, reference.simulate(**kwargs))


def test_white_noise_is_mu_plus_the_last_innovations():
    y = _quorvel.simulate(mu=3.0, n=9, burn_in=2, seed=123)
    innovations, _ = reference.normals(11, 123)
    np.testing.assert_array_equal(y, 3.0 + np.array(innovations[2:]))


def clock_candidates(call):
    """The result of `call` and the clock seconds that bracket it."""
    before = int(time.time())
    result = call()
    after = int(time.time())
    return result, range(before, after + 1)


def test_seed_zero_uses_the_clock():
    y, seconds = clock_candidates(lambda: _quorvel.simulate(n=10, seed=0))
    assert any(np.array_equal(y, _quorvel.simulate(n=10, seed=s)) for s in seconds)


def test_burn_in_seed_zero_uses_the_clock():
    # seed -1 with supplied innovations: the burn-in is drawn from seed + 1 = 0, the clock.
    kwargs = dict(phi=np.array([0.9]), n=5, e=np.ones(5), burn_in=10)
    y, seconds = clock_candidates(lambda: _quorvel.simulate(seed=-1, **kwargs))
    assert any(np.array_equal(y, _quorvel.simulate(seed=s - 1, **kwargs)) for s in seconds)


def autocorrelation(y, lag):
    centred = y - y.mean()
    return float(centred[lag:] @ centred[:-lag] / (centred @ centred))


@pytest.mark.parametrize(
    "phi, theta, mu, variance, rho1",
    [
        # AR(1): variance 1 / (1 - phi^2), lag-1 autocorrelation phi.
        (0.7, 0.0, 10.0, 1.0 / (1.0 - 0.49), 0.7),
        # MA(1): variance 1 + theta^2, lag-1 autocorrelation theta / (1 + theta^2).
        (0.0, 0.5, -2.0, 1.25, 0.4),
        # ARMA(1, 1): (1 + 2 phi theta + theta^2) / (1 - phi^2), and
        # (1 + phi theta)(phi + theta) / (1 + 2 phi theta + theta^2).
        (0.6, 0.3, 0.0, 1.45 / 0.64, 1.18 * 0.9 / 1.45),
    ],
)
def test_long_run_moments_match_the_process(phi, theta, mu, variance, rho1):
    y = _quorvel.simulate(phi=[phi] if phi else [], theta=[theta] if theta else [], mu=mu,
                          n=100_000, seed=2024)
    assert y.mean() == pytest.approx(mu, abs=0.05)
    assert y.var() == pytest.approx(variance, rel=0.03)
    assert autocorrelation(y, 1) == pytest.approx(rho1, abs=0.02)


def test_persistent_series_start_at_the_mean():
    # With phi = 0.99 the default burn-in of 100 is far too short to forget a start at 0: such a
    # start would leave the first values about mu (1 - 0.99^100) = 6.3 on average instead of 10.
    firsts = np.array([_quorvel.simulate(phi=[0.99], mu=10.0, n=5, seed=seed)
                       for seed in range(1, 401)])
    # Each first value has a standard deviation of about 6.5 around mu; 400 series give the mean
    # a standard error of about 0.33.
    assert firsts.mean() == pytest.approx(10.0, abs=1.2)
