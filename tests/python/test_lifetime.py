"""Arrays read from an object stay valid whatever is later assigned to the object.

A getter that returned a view into the object's storage would leave the array dangling once an
assignment of another length reallocated that storage; under AddressSanitizer that is a
heap-use-after-free, without it the old array reads garbage. This module is also run by the
sanitizer build.
"""

import gc

import numpy as np
import pytest

import _quorvel


def model_and_y():
    model = _quorvel.arma_model(np.arange(100.0), 1, 1)
    return model, "y"


def params_and_phi():
    return _quorvel.arma_params(np.arange(100.0), np.arange(50.0), 1.0), "phi"


def params_and_theta():
    return _quorvel.arma_params(np.arange(50.0), np.arange(100.0), 1.0), "theta"


def fit_params_and_phi():
    y = _quorvel.simulate(phi=[0.5], n=200, seed=3)
    return _quorvel.ols(_quorvel.arma_model(y, 1, 0)).params, "phi"


@pytest.mark.parametrize("make", [model_and_y, params_and_phi, params_and_theta,
                                  fit_params_and_phi], ids=lambda make: make.__name__)
@pytest.mark.parametrize("new_length", [100_000, 0, 3])
def test_an_array_read_before_reassignment_keeps_its_values(make, new_length):
    owner, field = make()
    before = getattr(owner, field)
    expected = before.copy()
    setattr(owner, field, np.ones(new_length))
    gc.collect()
    np.testing.assert_array_equal(before, expected)
    assert before.sum() == expected.sum()
    assert getattr(owner, field).shape == (new_length,)


def test_an_array_outlives_its_object():
    model, _ = model_and_y()
    y = model.y
    del model
    gc.collect()
    np.testing.assert_array_equal(y, np.arange(100.0))


@pytest.mark.parametrize("make", [model_and_y, params_and_phi, fit_params_and_phi],
                         ids=lambda make: make.__name__)
def test_read_arrays_are_read_only_float64_copies(make):
    owner, field = make()
    first = getattr(owner, field)
    assert first.dtype == np.float64 and first.ndim == 1
    with pytest.raises(ValueError, match="read-only"):
        first[0] = 123.0
    # Each read is a fresh array, so one reader cannot see another's changes either.
    second = getattr(owner, field)
    assert second is not first
    assert not np.shares_memory(first, second)
