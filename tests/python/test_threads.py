"""Fits run without the interpreter lock: concurrent fits must equal the same fits run alone."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import _quorvel
from _quorvel import arma_model

from conftest import arma_series

ESTIMATORS = [_quorvel.ols, _quorvel.mle, _quorvel.ftau, _quorvel.s, _quorvel.mm, _quorvel.bip_mm]


def fingerprint(fit):
    """Every number of a fit, bit for bit; the solver report is left out as it holds timings."""
    def params(p):
        return None if p is None else (p.phi.tobytes(), p.theta.tobytes(), p.mu.hex())

    def result(r):
        return None if r is None else (r.method, r.convergence, r.final_cost.hex())

    return (params(fit.params), result(fit.result), params(fit.initial_params),
            result(fit.initial_result))


def outcomes_while_writing(write, attempt, attempts, threads):
    """The outcomes of `attempt` on a pool of threads while another thread calls `write` on end."""
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            write()

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        with ThreadPoolExecutor(max_workers=threads) as pool:
            return set(pool.map(attempt, range(attempts)))
    finally:
        stop.set()
        thread.join()


@pytest.fixture(scope="module")
def models():
    orders = [(1, 0), (0, 1), (1, 1), (2, 1)]
    return [arma_model(arma_series(phi=(0.5,), theta=(0.3,), mu=float(k), n=120, seed=100 + k),
                       *orders[k % len(orders)]) for k in range(34)]


def test_two_hundred_fits_on_eight_threads_equal_the_sequential_ones(models):
    tasks = [(estimator, model) for model in models for estimator in ESTIMATORS][:200]
    alone = [fingerprint(estimator(model)) for estimator, model in tasks]
    with ThreadPoolExecutor(max_workers=8) as pool:
        fits = list(pool.map(lambda task: task[0](task[1]), tasks))
    assert [fingerprint(fit) for fit in fits] == alone
    assert all(fit.model is model for fit, (_, model) in zip(fits, tasks))


def test_simulate_on_threads_equals_simulate_alone():
    def draw(seed):
        return _quorvel.simulate(phi=np.array([0.6]), theta=np.array([0.2]), n=2000, seed=seed)

    with ThreadPoolExecutor(max_workers=8) as pool:
        drawn = list(pool.map(draw, range(1, 41)))
    assert all(np.array_equal(y, draw(seed)) for seed, y in zip(range(1, 41), drawn))


@pytest.mark.parametrize("estimator", ESTIMATORS, ids=lambda e: e.__name__)
def test_a_thread_reassigning_the_series_neither_changes_nor_breaks_a_running_fit(estimator):
    # The writer swaps y between two series of the same length, passing through a wrong n. A fit
    # sees one consistent model from start to end; one that read the model while it changed would
    # match neither series' fit.
    first = arma_series(phi=(0.5,), theta=(0.3,), mu=2.0, n=150, seed=7)
    second = arma_series(phi=(-0.4,), theta=(0.2,), mu=2.0, n=150, seed=8)
    model = arma_model(first, 1, 1)
    expected = {fingerprint(estimator(model))}
    model.y = second
    expected.add(fingerprint(estimator(model)))
    model.y = first

    def write():
        model.n = 10**6
        model.y = second
        model.n = len(second)
        model.y = first

    def attempt(_):
        try:
            fit = estimator(model)
        except ValueError as error:
            # Started while n disagreed with y: rejected, as it must be.
            assert "model.n is 1000000" in str(error)
            return None
        assert fit.model is model
        return fingerprint(fit)

    assert outcomes_while_writing(write, attempt, attempts=12, threads=4) - {None} <= expected


def test_a_thread_overwriting_a_series_in_place_cannot_change_a_running_panel_fit():
    # fit_panel copies each series before it releases the lock; a fit that read the caller's
    # buffer while the writer changed it would match neither series' fit.
    first = arma_series(phi=(0.5,), theta=(0.3,), mu=2.0, n=150, seed=7)
    second = arma_series(phi=(-0.4,), theta=(0.2,), mu=2.0, n=150, seed=8)
    y = first.copy()

    def panel_fit(_=None):
        fitted = _quorvel.fit_panel([y] * 4, 1, 1, "mm")
        return np.column_stack((fitted["phi"], fitted["theta"], fitted["mu"],
                                fitted["scale"])).tobytes()

    expected = {panel_fit()}
    y[:] = second
    expected.add(panel_fit())

    def write():
        y[:] = first
        y[:] = second

    assert outcomes_while_writing(write, panel_fit, attempts=8, threads=2) <= expected
