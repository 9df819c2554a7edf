"""What the binding accepts as an array, an integer or a real number, and how it refuses the rest.

Every array argument goes through one conversion; the table runs each bad value through each
argument, so a binding that slipped back to the permissive default conversion shows up here.
"""

import numpy as np
import pytest

import _quorvel
from _quorvel import arma_model, arma_params


def assign(make_owner, field):
    def call(value):
        setattr(make_owner(), field, value)
    return call


def params():
    return arma_params([0.5], [0.2], 1.0)


ARRAY_ARGUMENTS = [
    pytest.param("y", lambda v: arma_model(v, 0, 0), id="arma_model(y)"),
    pytest.param("phi", lambda v: arma_params(v, [], 0.0), id="arma_params(phi)"),
    pytest.param("theta", lambda v: arma_params([], v, 0.0), id="arma_params(theta)"),
    pytest.param("y", assign(lambda: arma_model(np.ones(5), 0, 0), "y"), id="model.y="),
    pytest.param("phi", assign(params, "phi"), id="params.phi="),
    pytest.param("theta", assign(params, "theta"), id="params.theta="),
    pytest.param("phi", lambda v: _quorvel.simulate(phi=v, seed=1), id="simulate(phi)"),
    pytest.param("theta", lambda v: _quorvel.simulate(theta=v, seed=1), id="simulate(theta)"),
    pytest.param("e", lambda v: _quorvel.simulate(e=v, n=2, burn_in=0, seed=1),
                 id="simulate(e)"),
    pytest.param("phi", lambda v: _quorvel.information_matrix(v, [], 1.0, 10),
                 id="information_matrix(phi)"),
    pytest.param("theta", lambda v: _quorvel.information_matrix([], v, 1.0, 10),
                 id="information_matrix(theta)"),
    pytest.param("u", lambda v: _quorvel.efficiency_factor(_quorvel.estimation_method.mm, v),
                 id="efficiency_factor(u)"),
]

# A distinctive value that must not reach the message: a message that prints the argument would
# print it.
MARK = 987654.25

BAD_ARRAYS = [
    pytest.param(np.array([MARK + 1j, 0.5]), r"real, got a complex array \(dtype complex128\)",
                 id="complex"),
    pytest.param(np.array([MARK, 0.5], dtype=np.complex64), "real, got a complex array",
                 id="complex without imaginary part"),
    pytest.param([MARK, 0.5j], "real, got a complex array", id="list with a complex"),
    pytest.param(np.array([str(MARK), "0.5"]), "got an array of dtype <U9", id="strings"),
    pytest.param([str(MARK), "0.5"], "got an array of dtype <U9", id="list of strings"),
    pytest.param(np.array([MARK, 0.5], dtype=object), "got an array of dtype object",
                 id="objects"),
    pytest.param([MARK, None], "got an array of dtype object", id="list with None"),
    pytest.param(str(MARK), "got str$", id="string"),
    pytest.param(b"0.5", "got bytes$", id="bytes"),
    pytest.param(None, "got NoneType$", id="None"),
    pytest.param(np.full((2, 2), MARK), r"got an array of shape \(2, 2\)$", id="matrix"),
    pytest.param(np.full((1, 2), MARK), r"got an array of shape \(1, 2\)$", id="row"),
    pytest.param(np.float64(MARK), r"got an array of shape \(\)$", id="scalar"),
    pytest.param([[MARK, 0.5], [0.5]], "got a list that numpy cannot convert", id="ragged"),
    pytest.param(np.array(["2024-01-01"], dtype="datetime64[D]"), "dtype datetime64",
                 id="dates"),
]


@pytest.mark.parametrize("value, message", BAD_ARRAYS)
@pytest.mark.parametrize("argument, call", ARRAY_ARGUMENTS)
def test_bad_arrays_are_type_errors_naming_the_argument(argument, call, value, message):
    with pytest.raises(TypeError, match=rf"^{argument} must be [^\n]*{message}") as error:
        call(value)
    assert "987654" not in str(error.value)


@pytest.mark.parametrize("value", [
    np.array([1.0, 2.0]),
    np.array([[1.0], [2.0]]),
    np.array([1, 2], dtype=np.int64),
    np.array([1, 2], dtype=np.uint8),
    np.array([True, False]),
    np.array([1.0, 2.0], dtype=np.float32),
    np.arange(4.0)[::2] + 1.0,
    [1, 2.0],
    (1.0, 2.0),
], ids=["float64", "column", "int64", "uint8", "bool", "float32", "strided", "list", "tuple"])
def test_real_arrays_are_accepted_as_float64(value):
    expected = np.asarray(value, dtype=np.float64).ravel()
    np.testing.assert_array_equal(arma_params(value, [], 0.0).phi, expected)
    model = arma_model(np.ones(3), 0, 0)
    model.y = value
    assert model.y.dtype == np.float64
    np.testing.assert_array_equal(model.y, expected)


def test_a_refused_assignment_leaves_the_object_unchanged():
    model = arma_model(np.arange(5.0), 0, 0)
    with pytest.raises(TypeError):
        model.y = np.arange(5.0) + 1j
    np.testing.assert_array_equal(model.y, np.arange(5.0))


@pytest.mark.parametrize("call, message", [
    (lambda: arma_model(np.ones(9), 1.5, 0), r"^p must be an integer, got float$"),
    (lambda: arma_model(np.ones(9), 0, np.float64(2.0)), r"^q must be an integer, got numpy.float64$"),
    (lambda: arma_model(np.ones(9), "1", 0), r"^p must be an integer, got str$"),
    (lambda: arma_model(np.ones(9), 2**31, 0), r"^p must be an integer from -2147483648 to 2147483647"),
    (lambda: arma_params([], [], 1j), r"^mu must be a real number, got complex$"),
    (lambda: arma_params([], [], np.complex128(1.0)),
     r"^mu must be a real number, got numpy.complex128$"),
    (lambda: arma_params([], [], "0.5"), r"^mu must be a real number, got str$"),
    (lambda: arma_params([], [], None), r"^mu must be a real number, got NoneType$"),
    (lambda: assign(params, "mu")(2 + 1j), r"^mu must be a real number, got complex$"),
    (lambda: assign(lambda: arma_model(np.ones(5), 0, 0), "sigma")(np.complex128(1.0)),
     r"^sigma must be a real number, got numpy.complex128$"),
    (lambda: assign(lambda: arma_model(np.ones(5), 0, 0), "mu")("0"),
     r"^mu must be a real number, got str$"),
    (lambda: _quorvel.ols(np.full(1000, MARK)), r"^model must be an arma_model, got numpy.ndarray$"),
    (lambda: _quorvel.bip_mm(None), r"^model must be an arma_model, got NoneType$"),
    (lambda: _quorvel.mle(arma_params([], [], 0.0)),
     r"^model must be an arma_model, got _quorvel.arma_params$"),
    (lambda: _quorvel.filter_residuals(arma_model(np.arange(9.0), 0, 0), arma_params([], [], 0.0),
                                       _quorvel.estimation_method.mm, "3"),
     r"^threshold must be a real number, got str$"),
    (lambda: _quorvel.filter_residuals(np.full(9, MARK), arma_params([], [], 0.0),
                                       _quorvel.estimation_method.mm),
     r"^model must be an arma_model, got numpy.ndarray$"),
    (lambda: _quorvel.log_likelihood(None, arma_params([], [], 0.0)),
     r"^model must be an arma_model, got NoneType$"),
    (lambda: _quorvel.information_matrix([0.5], [], 1j, 10),
     r"^sigma must be a real number, got complex$"),
    (lambda: _quorvel.information_matrix([0.5], [], 1.0, 10.0),
     r"^n must be an integer, got float$"),
], ids=["float p", "numpy float q", "string p", "p beyond 32 bits", "complex mu",
        "numpy complex mu", "string mu", "None mu", "params.mu=", "model.sigma=", "model.mu=",
        "array for model", "None for model",
        "params for model", "string threshold", "array for the filter's model",
        "None for the likelihood's model", "complex sigma", "float n"])
def test_wrong_scalar_and_model_types_name_the_argument(call, message):
    with pytest.raises(TypeError, match=message) as error:
        call()
    assert "987654" not in str(error.value)


@pytest.mark.parametrize("p, q", [(np.int64(1), np.uint8(2)), (True, 0)])
def test_integer_like_orders_are_accepted(p, q):
    model = arma_model(np.ones(9), p, q)
    assert (model.p, model.q) == (int(p), int(q))


@pytest.mark.parametrize("mu", [np.float32(0.5), 0.5, np.int64(2), 2, np.array(0.5)])
def test_real_scalars_are_accepted_for_mu(mu):
    assert arma_params([], [], mu).mu == float(mu)
