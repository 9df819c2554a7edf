"""The method registry is the one list of estimators: every layer that names them follows it, and
what it says about each method is what the engine does."""

import re
import warnings
from pathlib import Path

import numpy as np
import pytest

import _quorvel
import quorvel as qv
from conftest import ESTIMATOR_NAMES, arma_series
from quorvel import cli
from quorvel._input import METHODS

ROWS = _quorvel.method_registry()
ESTIMATOR_ROWS = [row for row in ROWS if row.estimator is not None]
README = Path(__file__).resolve().parents[2] / "README.md"


def test_every_method_tag_has_one_row_in_the_order_of_the_enumeration():
    assert [row.method for row in ROWS] == list(_quorvel.estimation_method.__members__.values())
    assert [row.tag for row in ROWS] == list(_quorvel.estimation_method.__members__)
    assert [int(row.method) for row in ROWS] == list(range(len(ROWS)))


def test_every_layer_offers_the_registry_s_estimators():
    assert list(METHODS) == list(ESTIMATOR_NAMES) == [
        "ols", "mle", "ftau", "s", "mm", "bip_mm"]
    for name in ESTIMATOR_NAMES:
        assert getattr(qv, name) is getattr(_quorvel, name) is METHODS[name]
    for name in ESTIMATOR_NAMES:
        assert cli.build_parser().parse_args(["fit", "-", "--method", name]).method == name
    table = {match.group(1) for match in re.finditer(r"^\| `(\w+)` \|", README.read_text(),
                                                        re.MULTILINE)}
    assert set(ESTIMATOR_NAMES) <= table


def test_the_panel_names_the_registry_s_estimators_when_given_another():
    with pytest.raises(ValueError) as error:
        _quorvel.fit_panel([np.zeros(3)], 0, 0, "lad")
    assert str(error.value) == ("estimator must be one of "
                                + ", ".join(f"'{name}'" for name in ESTIMATOR_NAMES)
                                + ", got 'lad'")


@pytest.fixture(scope="module")
def contaminated():
    y = arma_series((0.6,), (0.3,), n=200, seed=23)
    y[[40, 90, 150]] += 12.0
    return y


@pytest.mark.parametrize("row", ESTIMATOR_ROWS, ids=[row.estimator for row in ESTIMATOR_ROWS])
def test_what_the_registry_says_of_an_estimator_is_what_its_fit_does(row, contaminated):
    fit = getattr(_quorvel, row.estimator)(_quorvel.arma_model(contaminated, 1, 1))
    returned = ROWS[int(fit.result.method)]
    # BIP-MM returns one of its two refinements, both robust.
    assert returned.tag == row.tag or (returned.robust and row.robust)
    filtered = _quorvel.filter_residuals(fit.model, fit.params, fit.result.method)
    assert filtered["filter"] == returned.filter
    # The robust filters carry an outlier's prediction forward; OLS and MLE take it as observed.
    carries_observations = np.array_equal(filtered["carried"], contaminated)
    assert carries_observations == (not returned.robust)
    u = np.linspace(-3.0, 3.0, 61)
    factor = _quorvel.efficiency_factor(fit.result.method, u)
    assert (factor == 1.0) == (returned.loss == "none")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", qv.QuorvelWarning)
        summary = qv.fit(contaminated, (1, 1), row.estimator).summary()
    assert f"{row.title} fit of an ARMA(1, 1) model" in summary


def test_a_method_outside_the_registry_is_refused_rather_than_guessed():
    outside = _quorvel.estimation_method(len(ROWS))
    with pytest.raises(ValueError, match="unknown estimation method"):
        _quorvel.efficiency_factor(outside, np.ones(3))
    model = _quorvel.arma_model(arma_series((0.5,), n=50, seed=3), 1, 0)
    params = _quorvel.arma_params(np.array([0.5]), np.zeros(0), 0.0)
    with pytest.raises(ValueError, match="unknown estimation method"):
        _quorvel.filter_residuals(model, params, outside)
