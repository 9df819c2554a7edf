"""Pickling, copying, equality and repr of the engine's types: what lets fits cross processes."""

import copy
import gc
import pickle

import numpy as np
import pytest

import _quorvel
from _quorvel import arma_model, arma_params, estimation_method, estimation_result


def make_result(method=estimation_method.mm, convergence=True, final_cost=1.25, report="ok"):
    result = estimation_result()
    result.method, result.convergence = method, convergence
    result.final_cost, result.report = final_cost, report
    return result


def reassigned_model(arma11):
    """A model whose fields no longer agree with each other: restored as is, not recomputed."""
    model = arma_model(arma11, 1, 1)
    model.y = arma11[:50]
    model.sigma = float("nan")
    model.num_params = 9
    return model


def round_trips(obj):
    yield from (pickle.loads(pickle.dumps(obj, protocol)) for protocol in
                range(2, pickle.HIGHEST_PROTOCOL + 1))
    yield copy.copy(obj)
    yield copy.deepcopy(obj)


VALUES = {
    "params": lambda y: arma_params([0.5, -0.25], [], 3.0),
    "params nan": lambda y: arma_params([float("nan")], [0.1], float("nan")),
    "result": lambda y: make_result(),
    "result nan, unknown method": lambda y: make_result(estimation_method(9), False,
                                                        float("nan"), "failed ✗"),
    "model": lambda y: arma_model(y, 2, 1),
    "model reassigned": reassigned_model,
    "method": lambda y: estimation_method.bmm,
    "ols fit": lambda y: _quorvel.ols(arma_model(y, 1, 1)),
    "bip_mm fit": lambda y: _quorvel.bip_mm(arma_model(y, 1, 1)),
}


@pytest.mark.parametrize("make", VALUES.values(), ids=VALUES.keys())
def test_round_trips_equal_the_original(make, arma11):
    original = make(arma11)
    for restored in round_trips(original):
        assert type(restored) is type(original)
        assert restored == original
        assert repr(restored) == repr(original)


@pytest.mark.parametrize("make, field", [(VALUES["params"], "phi"), (VALUES["model"], "y")],
                         ids=["params", "model"])
@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_copies_share_no_data(make, field, duplicate, arma11):
    original = make(arma11)
    before = getattr(original, field).tolist()
    duplicated = duplicate(original)
    setattr(duplicated, field, np.zeros(3))
    assert getattr(original, field).tolist() == before


class TestFitModel:
    def test_unpickled_fit_owns_a_model_that_outlives_everything_else(self, arma11):
        data = pickle.dumps(_quorvel.mm(arma_model(arma11, 1, 1)))
        fit = pickle.loads(data)
        gc.collect()
        assert fit.model.n == len(arma11)
        assert fit.model.y.tolist() == arma11.tolist()
        assert fit == pickle.loads(data)

    def test_fits_pickled_together_keep_sharing_their_model(self, arma11):
        model = arma_model(arma11, 1, 1)
        fits = pickle.loads(pickle.dumps([_quorvel.ols(model), _quorvel.s(model)]))
        assert fits[0].model is fits[1].model
        assert fits[0].model == model and fits[0].model is not model

    def test_shallow_copy_shares_the_model_and_deep_copy_duplicates_it(self, arma11):
        model = arma_model(arma11, 1, 1)
        fit = _quorvel.ols(model)
        assert copy.copy(fit).model is model
        deep = copy.deepcopy([fit, model])
        assert deep[0].model is deep[1] and deep[1] is not model and deep[1] == model

    def test_restored_fit_is_independent_of_the_original(self, arma11):
        fit = _quorvel.ols(arma_model(arma11, 1, 1))
        restored = pickle.loads(pickle.dumps(fit))
        restored.params.mu = 123.0
        assert fit.params.mu != 123.0


@pytest.mark.parametrize(
    "change",
    [
        lambda p: setattr(p, "phi", np.array([0.5])),
        lambda p: setattr(p, "theta", np.array([0.0])),
        lambda p: setattr(p, "mu", 3.0000000000000004),
    ],
    ids=["shorter phi", "longer theta", "mu by one ulp"],
)
def test_params_differing_in_one_field_are_unequal(change):
    params = arma_params([0.5, -0.25], [], 3.0)
    changed = copy.copy(params)
    change(changed)
    assert changed != params and not changed == params


@pytest.mark.parametrize(
    "field, value",
    [("method", estimation_method.bmm), ("convergence", False), ("final_cost", 1.5),
     ("report", "ok ")],
)
def test_results_differing_in_one_field_are_unequal(field, value):
    changed = make_result()
    setattr(changed, field, value)
    assert changed != make_result()


@pytest.mark.parametrize("field, value",
                         [("p", 2), ("n", 7), ("r", 3), ("mu", 0.0), ("sigma", 9.0)])
def test_models_differing_in_one_field_are_unequal(field, value, arma11):
    model = arma_model(arma11, 1, 1)
    changed = copy.copy(model)
    setattr(changed, field, value)
    assert changed != model


@pytest.mark.parametrize(
    "change",
    [lambda fit: setattr(fit.model, "mu", 0.0), lambda fit: setattr(fit.params, "mu", 0.0),
     lambda fit: setattr(fit.result, "report", ""),
     lambda fit: setattr(fit.initial_params, "phi", np.zeros(1))],
    ids=["model", "params", "report", "initial params"],
)
def test_fits_differing_anywhere_are_unequal(change, arma11):
    fit = _quorvel.mle(arma_model(arma11, 1, 1))
    changed = copy.deepcopy(fit)
    change(changed)
    assert changed != fit


def test_fits_with_and_without_starting_values_are_unequal(arma11):
    fit = _quorvel.mle(arma_model(arma11, 1, 1))
    state = list(fit.__getstate__())
    state[3] = state[4] = None
    bare = _quorvel.arma_fit.__new__(_quorvel.arma_fit)
    bare.__setstate__(tuple(state))
    assert bare != fit and bare.initial_params is None


@pytest.mark.parametrize("make", [VALUES[k] for k in ("params", "result", "model", "ols fit")],
                         ids=["params", "result", "model", "fit"])
def test_other_types_are_never_equal_and_values_are_unhashable(make, arma11):
    value = make(arma11)
    assert value != 1.0 and value != None and value != arma_params([], [], 0.0)  # noqa: E711
    with pytest.raises(TypeError, match="unhashable"):
        hash(value)


def test_repr_of_params_and_model():
    assert repr(arma_params([0.5, -0.25], [], 3.0)) == (
        "arma_params(phi=[0.5, -0.25], theta=[], mu=3.0)")
    model = arma_model([3.0, 1.0, 2.0, 4.0], 1, 0)
    assert repr(model) == f"<arma_model: n=4, p=1, q=0, mu=2.5, sigma={model.sigma!r}>"


@pytest.mark.parametrize(
    "cls, state, error, message",
    [
        (arma_params, ([0.5], [], 1.0, 2.0), ValueError, "holds 3 items, got 4"),
        (arma_params, ("a", [], 1.0), TypeError, "item 0 .* wrong type: <class 'str'>"),
        (estimation_result, (1, True, 0.0), ValueError, "holds 4 items, got 3"),
        (arma_model, (np.ones(3), 1.5, 0, 3, 1, 2, 1.0, 1.0), TypeError, "item 1 "),
        (_quorvel.arma_fit, (None, arma_params([], [], 0.0), estimation_result(), None, None),
         TypeError, "item 0 "),
    ],
    ids=["params size", "params type", "result size", "model order", "fit without model"],
)
def test_malformed_states_are_rejected(cls, state, error, message):
    with pytest.raises(error, match=message):
        cls.__new__(cls).__setstate__(state)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_every_pickle_protocol_round_trips(protocol, arma11):
    model = _quorvel.arma_model(arma11, 1, 1)
    fit = _quorvel.ols(model)
    for value in (fit.params, fit.result, model, fit):
        assert pickle.loads(pickle.dumps(value, protocol=protocol)) == value
