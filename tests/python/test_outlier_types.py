"""Outlier types: the engine's statistics against a direct NumPy computation, and the procedure
behind ``quorvel.fit(..., outlier_types=...)`` on series with known outliers."""

import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.signal import lfilter

import _quorvel
import quorvel as qv
from quorvel import _outlier_types
from quorvel._outlier_types import critical_value
from quorvel.results import ARMAResults

from conftest import arma_series


# The engine against NumPy -------------------------------------------------------------------


def residuals_np(y, ar, ma, constant=0.0):
    start = max(len(ar), len(ma))
    e = np.zeros(len(y))
    for t in range(start, len(y)):
        e[t] = (y[t] - constant - sum(a * y[t - j] for j, a in enumerate(ar, 1))
                - sum(m * e[t - j] for j, m in enumerate(ma, 1)))
    return e


def pattern_np(kind, time, length, ar, ma, delta):
    x = np.zeros(length)
    k = np.arange(length - time)
    if kind == "AO":
        x[time] = 1.0
    elif kind == "LS":
        x[time:] = 1.0
    elif kind == "TC":
        x[time:] = delta ** k
    else:  # psi-weights of ma / ar by long division
        psi = np.zeros(length - time)
        for i in range(psi.size):
            psi[i] = (1.0 if i == 0 else 0.0) + (ma[i - 1] if 0 < i <= len(ma) else 0.0) + sum(
                a * psi[i - j] for j, a in enumerate(ar, 1) if i - j >= 0)
        x[time:] = psi
    return x


MODELS = [((0.6,), ()), ((), (-0.5,)), ((0.5, -0.2), (0.4,)), ((1.0,), ())]  # the last in levels


@pytest.mark.parametrize("ar, ma", MODELS)
def test_statistics_and_regression_agree_with_numpy(ar, ma):
    rng = np.random.default_rng(3)
    n, delta, scale = 60, 0.6, 1.3
    y = rng.normal(size=n).cumsum() if ar == (1.0,) else rng.normal(size=n)
    e = _quorvel.outlier_residuals(y, np.array(ar), np.array(ma), 0.25)
    np.testing.assert_allclose(e, residuals_np(y, ar, ma, 0.25), atol=1e-12)
    start = max(len(ar), len(ma))
    times, types = [5, 30, 58], ["AO", "LS", "TC", "IO"]
    got = _quorvel.outlier_statistics(e, np.array(ar), np.array(ma), times, types, scale, delta)
    signatures = {}
    for i, t in enumerate(times):
        for k, kind in enumerate(types):
            x = residuals_np(pattern_np(kind, t, n, ar, ma, delta), ar, ma)[start:]
            signatures[t, kind] = x
            np.testing.assert_allclose(got["effect"][i, k], x @ e[start:] / (x @ x), rtol=1e-9)
            np.testing.assert_allclose(got["t_stat"][i, k],
                                       x @ e[start:] / (np.sqrt(x @ x) * scale), rtol=1e-9)
    events = [(5, "AO"), (30, "LS"), (31, "TC")]
    fitted = _quorvel.outlier_regression(e, np.array(ar), np.array(ma), [t for t, _ in events],
                                         [k for _, k in events], scale, delta)
    x = np.column_stack([residuals_np(pattern_np(k, t, n, ar, ma, delta), ar, ma)
                         for t, k in events])
    beta = np.linalg.lstsq(x[start:], e[start:], rcond=None)[0]
    np.testing.assert_allclose(fitted["effect"], beta, rtol=1e-9)
    se = scale * np.sqrt(np.diag(np.linalg.inv(x[start:].T @ x[start:])))
    np.testing.assert_allclose(fitted["t_stat"], beta / se, rtol=1e-9)
    np.testing.assert_allclose(fitted["residuals"], e - x @ beta, atol=1e-12)
    total = _quorvel.outlier_effects([5, 30], ["IO", "TC"], np.array([2.0, -1.0]), np.array(ar),
                                     np.array(ma), n + 5, delta)
    np.testing.assert_allclose(total, 2.0 * pattern_np("IO", 5, n + 5, ar, ma, delta)
                               - pattern_np("TC", 30, n + 5, ar, ma, delta), atol=1e-12)


@pytest.mark.parametrize("call, error, message", [
    (lambda: _quorvel.outlier_statistics(np.ones(9), [0.5], [], [3], ["XO"], 1.0), ValueError,
     "'AO', 'LS', 'TC' or 'IO'"),
    (lambda: _quorvel.outlier_statistics(np.ones(9), [0.5], [], [3], "AO", 1.0), TypeError,
     "types must be a sequence"),
    (lambda: _quorvel.outlier_statistics(np.ones(9), [0.5], [], [3.5], ["AO"], 1.0), TypeError,
     "times"),
    (lambda: _quorvel.outlier_statistics(np.ones(9), [0.5], [], [9], ["AO"], 1.0), ValueError,
     "0 to 8"),
    (lambda: _quorvel.outlier_statistics(np.ones(9), [0.5], [], [3], ["TC"], 1.0, 1.5),
     ValueError, "between 0 and 1"),
    (lambda: _quorvel.outlier_regression(np.ones(9), [0.5], [], [3, 4], ["AO"], 1.0),
     ValueError, "same length"),
    (lambda: _quorvel.outlier_regression(np.ones(9), [0.5], [], [3], ["AO"], np.nan),
     ValueError, "scale"),
    (lambda: _quorvel.outlier_screen(np.ones(9), [0.5], [], 0.0, 1.0, -1.0), ValueError,
     "threshold"),
    (lambda: _quorvel.outlier_screen(np.ones(9), [0.5], [], 0.0, 0.0, 3.0), ValueError,
     "scale"),
])
def test_engine_refuses_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


# The procedure ------------------------------------------------------------------------------


def contaminated(n=300, seed=4):
    """AR(1) 0.6 with unit innovations, an additive outlier of 6 at 60, a temporary change of
    5 at 120 and a level shift of 5 at 200."""
    y = arma_series(phi=(0.6,), n=n, seed=seed)
    y[60] += 6.0
    y[120:] += 5.0 * 0.7 ** np.arange(n - 120)
    y[200:] += 5.0
    return y


@pytest.fixture(scope="module")
def typed():
    return qv.fit(contaminated(), (1, 0))


def test_each_type_is_found_once_at_its_time_with_its_size(typed):
    table = typed.outliers
    assert list(zip(table.index, table["type"])) == [(60, "AO"), (120, "TC"), (200, "LS")]
    np.testing.assert_allclose(table["effect"], [6.0, 5.0, 5.0], atol=1.2)
    assert (np.abs(table["t_stat"]) > critical_value(300)).all()
    assert typed.is_outlier.sum() == typed.n_outliers == 3
    assert typed.outlier_counts() == {"AO": 1, "LS": 1, "TC": 1}
    assert abs(typed.phi[0] - 0.6) < 0.1


def test_cleaned_removes_every_effect(typed):
    clean = arma_series(phi=(0.6,), n=300, seed=4)
    residue = typed.cleaned.to_numpy() - clean
    # What is left of the step, the spike and the decay is the estimation error of their sizes.
    assert np.abs(residue).max() < 1.5
    np.testing.assert_array_equal(typed.cleaned.to_numpy(), typed.model.y)
    np.testing.assert_array_equal(typed.observed, contaminated())
    np.testing.assert_allclose(typed.outliers["cleaned"],
                               typed.outliers["observed"] - typed.outliers["effect"]
                               * [1.0, 1.0, 1.0], atol=1e-9)


def test_forecast_keeps_a_level_shift_and_a_decaying_temporary_change():
    y = arma_series(phi=(0.6,), n=300, seed=5)
    y[240:] += 6.0
    typed, plain = qv.fit(y, (1, 0)), qv.fit(y, (1, 0), outlier_types=())
    shifts = typed.outliers[typed.outliers["type"] == "LS"]
    assert shifts.index.tolist() == [240]
    shift = shifts["effect"].iloc[0]
    # Far ahead the forecast is the new level: the fit's mean plus the step.
    far = typed.forecast(60)["mean"].iloc[-1]
    np.testing.assert_allclose(far, typed.mu + shift, atol=1e-6)
    assert abs(far - 6.0) < 1.0
    assert abs(plain.forecast(60)["mean"].iloc[-1] - 6.0) > abs(far - 6.0)

    y = arma_series(phi=(0.6,), n=300, seed=6)
    y[296:] += 8.0 * 0.7 ** np.arange(4)
    typed = qv.fit(y, (1, 0))
    (time, kind, size), = typed.outliers[["type", "effect"]].reset_index().itertuples(index=False)
    assert (time, kind) == (296, "TC")
    without = typed.forecast(5)["mean"].to_numpy() - size * 0.7 ** np.arange(4, 9)
    # The forecast of the cleaned series, with the decay added on.
    base = ARMAResults(typed.fit, typed.index, method="bip_mm").forecast(5)["mean"].to_numpy()
    np.testing.assert_allclose(without, base, atol=1e-9)


@pytest.mark.parametrize("phi, theta", [((), (0.5,)), ((0.5, -0.3), (0.4,))],
                         ids=["MA(1)", "ARMA(2,1)"])
def test_forecasts_after_a_level_shift_start_from_the_new_level(phi, theta):
    # The MA part's last innovations are those of the series the model was fitted to (less the
    # shift): taken from the observations they held the whole shift and pulled the first
    # forecasts back towards the old level.
    y = arma_series(phi=phi, theta=theta, n=300, seed=2)
    y[200:] += 10.0
    res = qv.fit(y, (len(phi), len(theta)))
    assert (200, "LS") in list(zip(res.outliers.index, res.outliers["type"]))
    level = y[-30:].mean()
    means = res.forecast(3)["mean"].to_numpy()
    assert np.all(np.abs(means - level) < 3.0 * res.scale)


def test_intervals_hold_the_uncertainty_of_a_level_shift_carried_on():
    # A shift twelve points before the end is estimated from those few: its standard error
    # widens every interval; an additive outlier's path ends before the forecasts.
    y = arma_series(phi=(0.5,), n=200, seed=4)
    y[188:] += 6.0
    y[100] += 8.0
    res = qv.fit(y, (1, 0))
    events = res.outliers
    assert list(zip(events.index, events["type"])) == [(100, "AO"), (188, "LS")]
    table = res.forecast(4, alpha=0.05)
    z = 1.959963984540054
    plain = z * res.scale * np.sqrt(np.cumsum(res.psi_weights(4) ** 2))
    shift_se = abs(events.loc[188, "effect"] / events.loc[188, "t_stat"])
    np.testing.assert_allclose((table["upper"] - table["mean"]).to_numpy(),
                               np.sqrt(plain**2 + (z * shift_se) ** 2), rtol=1e-10)
    assert shift_se > 0.2 * res.scale


def test_an_additive_outlier_does_not_enter_the_forecast():
    y = arma_series(phi=(0.6,), n=200, seed=7)
    y[-1] += 9.0
    typed = qv.fit(y, (1, 0))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == [(199, "AO")]
    base = ARMAResults(typed.fit, typed.index, method="bip_mm").forecast(3)
    pd.testing.assert_frame_equal(typed.forecast(3), base)


def test_innovational_outliers_are_found_when_asked():
    e = np.random.default_rng(8).normal(size=300)
    e[150] = 7.0
    y = _quorvel.simulate(phi=np.array([0.7]), theta=np.array([]), n=300, e=e, burn_in=0)
    typed = qv.fit(y, (1, 0), outlier_types=("AO", "LS", "TC", "IO"))
    shocks = typed.outliers[typed.outliers["type"] == "IO"]
    assert len(shocks) == 1 and abs(shocks.index[0] - 149) <= 1
    # A shock the process went through stays in the series, and the fit carries it on.
    assert typed.cleaned.iloc[shocks.index[0]] == y[shocks.index[0]]
    assert "IO" not in set(qv.fit(y, (1, 0)).outliers["type"])


@pytest.mark.parametrize("phi, theta, seed", [((0.6,), (), 1), ((), (-0.5,), 2)])
def test_neighbouring_outliers_do_not_hide_each_other(phi, theta, seed):
    # Three additive outliers of one sign in a row, and one just before a level shift: the
    # screen measures each from a clean past, where the plain residuals (the classical pass)
    # see the patch as one temporary change.
    y = arma_series(phi=phi, theta=theta, n=300, seed=seed)
    y[100:103] += 5.0
    y[198] -= 5.0
    y[200:] += 5.0
    order = (len(phi), len(theta))
    truth = [(100, "AO"), (101, "AO"), (102, "AO"), (198, "AO"), (200, "LS")]
    typed = qv.fit(y, order)
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == truth
    np.testing.assert_allclose(typed.outliers["effect"], [5.0, 5.0, 5.0, -5.0, 5.0], atol=2.0)
    classical = qv.fit(y, order, "mle").outliers
    assert (100, "TC") in list(zip(classical.index, classical["type"]))


@pytest.mark.parametrize("phi, theta, seed", [
    # The screen flags the change's first steps as well, and an outlier at a flagged point is
    # cheap: too cheap, and two of them bought the noise of those steps and split the change.
    ((0.6,), (), 41), ((0.6,), (0.3,), 41), ((0.6,), (0.3,), 52),
    # Read as a level shift and a shift back three to six steps later, each a group of its own.
    ((0.6,), (0.3,), 17), ((0.6,), (0.3,), 34), ((0.6,), (), 167)])
def test_a_temporary_change_is_one_event(phi, theta, seed):
    y = arma_series(phi=phi, theta=theta, n=200, seed=seed)
    y[100:] += 5.0 * 0.7 ** np.arange(100)
    typed = qv.fit(y, (len(phi), len(theta)))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == [(100, "TC")]
    np.testing.assert_allclose(typed.outliers["effect"], [5.0], atol=1.5)


def test_a_level_shift_of_an_ma_model_is_one_event():
    # One event at its time: the fit that the shift bends (its MA coefficient pulled towards
    # the step) once read it as a temporary change a few steps early and the shift after it.
    y = arma_series(theta=(-0.5,), n=300, seed=2)
    y[150:] += 4.0
    typed = qv.fit(y, (0, 1))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == [(150, "LS")]


@pytest.mark.parametrize("time, seed", [(20, 4), (20, 14), (75, 3), (75, 7), (75, 30)])
def test_a_level_shift_the_first_fit_reads_as_persistence_is_found(time, seed):
    # A shift of 3.5 in an AR(1) of 0.6: the robust fit of the series as given takes the step
    # for persistence (its coefficient near 0.8), under which neither the jump nor the small
    # constant after it is significant. The fit of the series without its most marked step
    # sees the shift.
    y = arma_series(phi=(0.6,), n=150, seed=seed)
    y[time:] += 3.5
    assert qv.fit(y, (1, 0), outlier_types=()).phi[0] > 0.74
    typed = qv.fit(y, (1, 0))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == [(time, "LS")]
    np.testing.assert_allclose(typed.outliers["effect"], [3.5], atol=0.5)
    assert abs(typed.phi[0] - 0.6) < 0.2


@pytest.mark.parametrize("seed, events", [(28, [(119, "TC"), (145, "TC")]),
                                          (288, [(64, "AO"), (137, "TC")]), (341, [(48, "TC")])])
def test_a_clean_series_with_a_marked_step_keeps_its_events(seed, events):
    # Clean AR(1) series whose most marked step is large enough to be tried as a shift: under
    # the fit of the series without it the step is not significant, and the events stay those
    # of the first start.
    typed = qv.fit(arma_series(phi=(0.6,), n=150, seed=seed), (1, 0))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == events


@pytest.mark.parametrize("seed, events", [(5, [(89, "TC")]), (41, []), (48, [])])
def test_a_persistent_series_keeps_its_persistence_rather_than_a_step(seed, events):
    # Clean AR(1) series of 0.9 wander in level: the fit without the most marked step is less
    # persistent, and under it the step is significant, but it explains the series no better
    # than the persistence did. The events stay those of the first start.
    typed = qv.fit(arma_series(phi=(0.9,), n=200, seed=seed), (1, 0))
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == events
    assert typed.phi[0] > 0.85


def test_a_classical_fit_keeps_the_classical_procedure():
    # The second start is the robust procedure's: the classical pass stays what it is, so that
    # the two can be compared.
    y = arma_series(phi=(0.6,), n=150, seed=3)
    y[75:] += 3.5
    assert "LS" in set(qv.fit(y, (1, 0)).outliers["type"])
    assert "LS" not in set(qv.fit(y, (1, 0), "mle").outliers["type"])


def test_a_series_the_effects_leave_without_spread_keeps_the_last_fit_it_could_make(monkeypatch):
    # A step with noise on two points in five: the series has spread, but once the step is
    # taken out more than half of its values are equal and cannot be fitted. That refit raised
    # out of a fit of a valid series; the procedure now stops at the events it could fit.
    rng = np.random.default_rng(1)
    noisy = rng.random(80) < 0.4
    y = np.where(np.arange(80) < 32, 0.0, 5.0) + np.where(noisy, rng.standard_normal(80), 0.0)
    # The series must reach that refit, or the test would pass without testing it.
    refits = []
    refitted = _outlier_types._refitted

    def recorded(refit, x):
        refits.append(refitted(refit, x))
        return refits[-1]

    monkeypatch.setattr(_outlier_types, "_refitted", recorded)
    with warnings.catch_warnings():
        # The fit says that the model does not suit such a series; it must still return.
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        typed = qv.fit(y, (1, 1))
    assert None in refits
    assert typed.n_outliers > 0
    np.testing.assert_allclose(typed.cleaned.to_numpy(),
                               y - typed.outlier_events.effect(80), atol=1e-9)


def test_a_long_series_finds_every_event_window_by_window():
    # More events than one search's moves, and a shift on the edge between two of the windows
    # a long series is searched in: each found once, at its time, with its type and size.
    y = arma_series(phi=(0.6,), n=4000, seed=3)
    spikes = np.arange(37, 4000, 61)
    spikes = spikes[np.abs(spikes - 1000) > 5]
    y[spikes] += np.where(np.arange(spikes.size) % 2, 6.0, -6.0)
    y[1000:] += 5.0
    typed = qv.fit(y, (1, 0))
    found = dict(zip(typed.outliers.index, typed.outliers["type"]))
    assert sum(found.get(t) == "AO" for t in spikes) >= spikes.size - 2
    assert [t for t, kind in found.items() if kind == "LS"] == [1000]
    assert len(found) <= spikes.size + 1 + 4000 // 200
    np.testing.assert_allclose(typed.outliers.loc[1000, "effect"], 5.0, atol=0.5)


def test_clean_series_give_few_events():
    # At most one false event per 200 clean points. (Seed 24 holds three neighbouring values
    # well above the rest, which the search reads as three additive outliers.)
    events = sum(qv.fit(arma_series(phi=(0.6,), n=200, seed=seed), (1, 0)).n_outliers
                 for seed in range(20, 30))
    assert events <= 10


def test_no_outlier_types_keeps_todays_flags():
    y = contaminated()
    plain = qv.fit(y, (1, 0), outlier_types=())
    today = ARMAResults(_quorvel.bip_mm(_quorvel.arma_model(y, 1, 0)), pd.RangeIndex(300),
                        method="bip_mm")
    assert plain.outlier_events is None
    pd.testing.assert_series_equal(plain.params, today.params)
    pd.testing.assert_frame_equal(plain.outliers, today.outliers)
    pd.testing.assert_series_equal(plain.cleaned, today.cleaned)
    pd.testing.assert_frame_equal(plain.forecast(5), today.forecast(5))
    assert plain.to_dict() == today.to_dict()
    assert plain.summary() == today.summary()


def test_typed_results_pickle_and_serialise(typed):
    again = pickle.loads(pickle.dumps(typed))
    pd.testing.assert_frame_equal(again.outliers, typed.outliers)
    pd.testing.assert_frame_equal(again.forecast(4), typed.forecast(4))
    rows = typed.to_dict()["outliers"]
    assert [(row["position"], row["type"]) for row in rows] == [(60, "AO"), (120, "TC"),
                                                                (200, "LS")]
    assert "LS" in typed.summary() and "t stat" in typed.summary()


@pytest.mark.parametrize("kwargs, error, message", [
    ({"outlier_types": "AO"}, TypeError, "tuple or list"),
    ({"outlier_types": ("AO", 3)}, TypeError, "strings"),
    ({"outlier_types": ("AO", "XO")}, ValueError, "unknown outlier type"),
    ({"outlier_types": ("LS", "ls")}, ValueError, "twice"),
    ({"tc_delta": 1.0}, ValueError, "between 0 and 1"),
    ({"tc_delta": 0}, ValueError, "between 0 and 1"),
    ({"tc_delta": "0.5"}, TypeError, "number"),
])
def test_bad_outlier_options_are_refused(kwargs, error, message):
    with pytest.raises(error, match=message):
        qv.fit(arma_series(phi=(0.5,), n=60, seed=2), (1, 0), **kwargs)


def test_tc_delta_sets_the_decay():
    y = arma_series(phi=(0.3,), n=300, seed=9)
    y[150:] += 6.0 * 0.4 ** np.arange(150)
    typed = qv.fit(y, (1, 0), tc_delta=0.4)
    assert list(zip(typed.outliers.index, typed.outliers["type"])) == [(150, "TC")]
    assert typed.outlier_events.delta == 0.4


def test_fit_many_counts_each_type_as_fit_finds_them():
    panel = {"mixed": contaminated(), "clean": arma_series(phi=(0.6,), n=300, seed=4),
             "short": [1.0, 2.0]}
    rows = qv.fit_many(panel, (1, 0), outlier_types=("AO", "LS", "TC"), progress=False,
                       n_jobs=1).set_index("unique_id")
    assert [c for c in rows.columns if c.startswith("n_")] == ["n_outliers", "n_AO", "n_LS",
                                                                "n_TC"]
    alone = qv.fit(panel["mixed"], (1, 0))
    assert rows.loc["mixed", ["n_outliers", "n_AO", "n_LS", "n_TC"]].tolist() == [3, 1, 1, 1]
    assert rows.loc["mixed", "mu"] == alone.mu
    assert rows.loc["short", ["n_AO", "n_LS", "n_TC"]].isna().all()
    assert "n_AO" not in qv.fit_many(panel, (1, 0), progress=False).columns


def test_forecast_many_carries_the_effects():
    y = arma_series(phi=(0.6,), n=300, seed=5)
    y[240:] += 6.0
    frame = qv.forecast_many({"a": y}, 5, (1, 0), outlier_types=("LS",), progress=False)
    expected = qv.fit(y, (1, 0), outlier_types=("LS",)).forecast(5)
    np.testing.assert_array_equal(frame["mean"].to_numpy(), expected["mean"].to_numpy())


def test_command_line_prints_the_types(tmp_path, capsys):
    from quorvel.cli import main

    path = tmp_path / "y.csv"
    np.savetxt(path, contaminated(), header="y", comments="")
    assert main(["fit", str(path), "--order", "1", "0"]) == 0
    out = capsys.readouterr().out
    assert "Outliers (|t|>3.25):" in out and "t stat" in out
    assert [line.split()[:2] for line in out.splitlines()
            if line.split()[:1] in (["60"], ["120"], ["200"])] == [["60", "AO"], ["120", "TC"],
                                                                   ["200", "LS"]]
    assert main(["fit", str(path), "--order", "1", "0", "--outlier-types", "AO,XX"]) == 2
    assert "unknown outlier type 'XX'" in capsys.readouterr().err


def test_plot_marks_each_type_and_draws_the_level(typed):
    plt = pytest.importorskip("matplotlib.pyplot")
    try:
        ax = typed.plot().axes[0]
        labels = {c.get_label() for c in ax.collections}
        assert {"additive outlier (AO)", "level shift (LS)",
                "temporary change (TC)"} <= labels
        level = {line.get_label(): line for line in ax.get_lines()}[
            "level (mean plus level shifts)"].get_ydata()
        shift = typed.outliers.loc[200, "effect"]
        np.testing.assert_allclose([level[199], level[200]], [typed.mu, typed.mu + shift])
    finally:
        plt.close("all")


def test_the_procedure_runs_on_an_airline_model_in_levels():
    # The seasonal engine's integrated AR polynomial and its filter in levels are all the
    # classification needs: a level shift of a doubly integrated series is one jump.
    from quorvel._outlier_types import Polynomials, classify

    rng = np.random.default_rng(2)
    n = 144
    e = rng.normal(size=n + 13)
    w = e[13:] - 0.4 * e[12:-1] - 0.6 * e[1:-12] + 0.24 * e[:-13]
    y = np.zeros(n)
    for t in range(n):
        y[t] = w[t] + sum(sign * y[t - lag] for lag, sign in ((1, 1), (12, 1), (13, -1))
                          if t >= lag)
    y += 100.0
    y[100:] += 5.0
    y[60] -= 6.0

    def fit(values):
        return _quorvel.fit_sarima(_quorvel.sarima_model(values, (0, 1, 1), (0, 1, 1, 12)),
                                   "bip_mm")

    def polynomials(fitted):
        _, ma, levels = _quorvel.sarima_polynomials(fitted.model, fitted.params)
        filtered = _quorvel.sarima_filter_residuals(fitted, 3.0)
        with np.errstate(invalid="ignore", divide="ignore"):
            z = filtered["residuals"] / filtered["scales"]
        return Polynomials(np.asarray(levels), np.asarray(ma), 0.0, float(filtered["scale"]),
                           np.where(np.isfinite(z), z, np.nan))

    last, events = classify(y, fit(y), fit, polynomials, ("AO", "LS", "TC"), 0.7)
    assert list(zip(events.times, events.types)) == [(60, "AO"), (100, "LS")]
    np.testing.assert_allclose(events.effects, [-6.0, 5.0], atol=1.5)
    np.testing.assert_allclose(last.model.y, y - events.effect(n))


def airline_series():
    from test_arima import sarima_series

    return sarima_series(144, seed=5)


def drift_series():
    rng = np.random.default_rng(0)
    w = 0.3 + lfilter([1.0], [1.0, -0.5], rng.standard_normal(200))
    return pd.Series(50.0 + np.cumsum(w))


# (series, options, additive outlier (time, size), level shift (time, size))
DIFFERENCED = {
    "airline": (airline_series, {"order": (0, 1, 1), "seasonal_order": (0, 1, 1, 12)},
                (60, -6.0), (100, 5.0)),
    "drift": (drift_series, {"order": (1, 1, 0), "include_mean": True}, (70, 6.0),
              (150, -5.0)),
}


@pytest.mark.parametrize("case", DIFFERENCED)
def test_a_differenced_fit_finds_an_additive_outlier_and_a_level_shift(case):
    make, options, (ao, ao_size), (ls, ls_size) = DIFFERENCED[case]
    y = make()
    y.iloc[ao] += ao_size
    y.iloc[ls:] += ls_size
    res = qv.fit(y, **options)
    events = res.outliers
    assert list(zip(events.index, events["type"])) == [(y.index[ao], "AO"), (y.index[ls], "LS")]
    np.testing.assert_allclose(events["effect"], [ao_size, ls_size], atol=1.5)
    assert res.is_outlier.index.equals(y.index) and res.n_outliers == 2
    # The refit is of the series less both effects, by the same model.
    effect = np.zeros(y.size)
    effect[ao] += events["effect"].iloc[0]
    effect[ls:] += events["effect"].iloc[1]
    np.testing.assert_allclose(res.cleaned, y - effect, atol=1e-9)
    np.testing.assert_allclose(res.model.y, y - effect, atol=1e-9)
    assert (res.model.order, res.model.seasonal_order) == (
        (*options["order"],), options.get("seasonal_order", (0, 0, 0, 0)))
    # The forecast in levels starts from the cleaned path and keeps the shift.
    underneath = ARMAResults(res.fit, y.index, method=res.method)
    np.testing.assert_allclose(res.forecast(24)["mean"],
                               underneath.forecast(24)["mean"] + events["effect"].iloc[1],
                               rtol=0, atol=1e-9)
    again = pickle.loads(pickle.dumps(res))
    assert (again.order, again.seasonal_order) == (res.order, res.seasonal_order)
    pd.testing.assert_frame_equal(again.outliers, events)
    assert "LS" in res.summary()


def test_plot_of_a_differenced_fit_draws_the_shift_on_the_cleaned_path():
    plt = pytest.importorskip("matplotlib.pyplot")
    make, options, _, (ls, size) = DIFFERENCED["drift"]
    y = make()
    y.iloc[ls:] += size
    res = qv.fit(y, **options)
    try:
        lines = {line.get_label(): line for line in res.plot().axes[0].get_lines()}
        # The mean of a differenced model is its drift, not a level to step from.
        assert "level (mean plus level shifts)" not in lines
        path = lines["cleaned plus level shifts"].get_ydata()
        np.testing.assert_allclose(path, y, atol=1e-9)
    finally:
        plt.close("all")
