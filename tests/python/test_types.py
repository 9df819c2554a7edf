"""The Python surface of the value types: attributes, array conversions, enumeration, docstrings."""

import pickle

import numpy as np
import pytest

import _quorvel
from _quorvel import arma_model, arma_params, estimation_method, estimation_result


def doc(*lines):
    """A docstring in the module's layout: 8-space indent, 12 for entry bodies."""
    body = "\n".join(("        " + line) if line else "        " for line in lines)
    return "\n" + body + "\n    "


def function_doc(function):
    """The docstring of a bound function without the signature line pybind11 puts before it."""
    signature, text = function.__doc__.split("\n\n", 1)
    assert signature.startswith(function.__name__ + "(")
    return text.removesuffix("\n")


class TestArmaParams:
    def test_fields_read_back_as_one_dimensional_arrays(self):
        params = arma_params([0.5], [], 0.0)
        assert params.phi.tolist() == [0.5]
        assert params.theta.shape == (0,)
        assert params.theta.dtype == np.float64
        assert params.mu == 0.0

    @pytest.mark.parametrize(
        "value, expected",
        [
            (np.array([[1.0], [2.0], [3.0]]), [1.0, 2.0, 3.0]),
            (np.array([1, 2, 3], dtype=np.int32), [1.0, 2.0, 3.0]),
            (np.arange(6.0)[::2], [0.0, 2.0, 4.0]),
            ((0.25, 0.75), [0.25, 0.75]),
        ],
        ids=["column", "int32", "strided", "tuple"],
    )
    def test_accepted_array_inputs(self, value, expected):
        assert arma_params(value, [], 1.0).phi.tolist() == expected

    @pytest.mark.parametrize(
        "value",
        [np.ones((1, 3)), np.ones((2, 2)), np.float64(1.0), np.ones((2, 1, 1)), None, "abc"],
        ids=["row", "square", "scalar", "3d", "none", "string"],
    )
    def test_rejected_array_inputs(self, value):
        with pytest.raises(TypeError):
            arma_params(value, [], 1.0)

    def test_read_arrays_are_read_only_and_assignment_copies(self):
        params = arma_params([1.0, 2.0], [3.0], 4.0)
        with pytest.raises(ValueError, match="read-only"):
            params.phi[0] = 9.0
        source = np.array([7.0, 8.0, 9.0])
        params.phi = source
        source[0] = -1.0
        assert params.phi.tolist() == [7.0, 8.0, 9.0]

    def test_constructor_arguments_are_required(self):
        with pytest.raises(TypeError):
            arma_params([1.0], [])


class TestEstimationResult:
    def test_defaults(self):
        result = estimation_result()
        assert result.report == ""
        assert result.method == estimation_method.hannan_rissanen
        assert result.convergence is False
        assert result.final_cost == 0.0

    def test_fields_are_assignable(self):
        result = estimation_result()
        result.method = estimation_method.bmm
        result.convergence = True
        result.final_cost = 2.5
        result.report = "done ✓"
        assert (result.method, result.convergence, result.final_cost, result.report) == (
            estimation_method.bmm, True, 2.5, "done ✓")

    def test_method_takes_members_only(self):
        with pytest.raises(TypeError):
            estimation_result().method = 2

    def test_repr_is_three_lines(self):
        text = repr(estimation_result())
        assert text.count("\n") == 3 and text.endswith("\n")
        assert text.splitlines() == [
            "estimation method   Hannan-Rissanen    ",
            "convergence         FALSE              ",
            "final cost          0.0000            ",
        ]

    def test_out_of_range_method_prints_unknown(self):
        result = estimation_result()
        result.method = estimation_method(9)
        assert repr(result).startswith("estimation method   unknown            \n")


class TestArmaModel:
    def test_derived_fields(self):
        model = arma_model(np.array([3.0, 1.0, 2.0]), 1, 0)
        assert (model.n, model.p, model.q, model.r, model.mu) == (3, 1, 0, 1, 2.0)
        assert model.y.tolist() == [3.0, 1.0, 2.0]
        assert model.num_params == 2
        assert arma_model([4.0, 1.0, 3.0, 2.0], 2, 5).mu == 2.5
        assert arma_model([4.0, 1.0, 3.0, 2.0], 2, 5).r == 5

    def test_robust_location_and_scale_ignore_an_outlier(self):
        bulk = np.array([-0.4, 0.1, 0.3, -0.2, 0.0, 0.2, -0.1, 0.4, -0.3])
        clean = arma_model(bulk, 0, 0)
        dirty = arma_model(np.append(bulk, 1000.0), 0, 0)
        assert abs(dirty.mu) < 0.1
        assert 0.5 * clean.sigma < dirty.sigma < 2.0 * clean.sigma

    def test_fields_are_independent(self):
        model = arma_model(np.ones(10), 1, 0)
        with pytest.raises(ValueError, match="read-only"):
            model.y[0] = 5.0
        model.y = np.arange(15.0)
        assert model.n == 10
        assert model.y.shape == (15,)
        model.num_params = 7
        model.sigma = 2.0
        assert (model.num_params, model.sigma) == (7, 2.0)

    def test_a_new_series_brings_its_own_location_and_scale(self):
        model = arma_model(np.full(40, 3.0) + np.sin(np.arange(40.0)), 1, 0)
        other = np.cos(np.arange(40.0)) * 5.0 - 7.0
        model.y = other
        fresh = arma_model(other, 1, 0)
        assert (model.mu, model.sigma) == (fresh.mu, fresh.sigma)
        # So a fit of the model is the fit of the new series, not one standardised by the old.
        assert _quorvel.ols(model).params == _quorvel.ols(fresh).params

    @pytest.mark.parametrize("y, message", [
        (np.zeros(0), "at least one observation"),
        (np.r_[np.ones(39), np.inf], r"y\[39\] is inf"),
    ])
    def test_a_series_no_fit_could_take_is_reported_as_such(self, y, message):
        model = arma_model(np.sin(np.arange(40.0)), 1, 0)
        model.y = y
        assert np.isnan(model.mu) and np.isnan(model.sigma)
        with pytest.raises(ValueError, match=message):
            _quorvel.ols(model)

    def test_float_order_is_a_type_error(self):
        with pytest.raises(TypeError):
            arma_model(np.ones(10), 1.5, 0)

    @pytest.mark.parametrize(
        "y, p, q, message",
        [
            (np.array([]), 0, 0, "empty series"),
            (np.ones(5), -1, 0, "non-negative"),
            (np.ones(5), 0, -3, "non-negative"),
            (np.ones(5), 2**31 - 1, 2**31 - 1, "too large"),
            (np.array([1.0, np.nan, np.nan]), 0, 0, r"1 observed value\(s\) of 3"),
            (np.array([1.0, 2.0, 3.0, np.inf]), 0, 0, r"y\[3\] is inf"),
            # Finite, but the median of two such values and the squares in the scale overflow.
            (np.array([1.0, 1e300, 1e308]), 0, 0,
             r"^the values of y are too large to fit: y\[1\] is 1e\+300, and every observation "
             r"must be at most 1e\+100 in absolute value"),
            (np.array([0.0, -np.nextafter(1e100, np.inf)]), 0, 0, r"too large to fit: y\[1\]"),
        ],
        ids=["empty", "negative p", "negative q", "huge orders", "mostly nan", "inf", "huge values",
             "just beyond the limit"],
    )
    def test_rejects_what_it_cannot_describe(self, y, p, q, message):
        with pytest.raises(ValueError, match=message):
            arma_model(y, p, q)

    def test_values_at_the_limit_have_a_finite_location_and_scale(self):
        y = np.array([1e100, -1e100, 0.5e100, 0.0, -0.25e100])
        model = arma_model(y, 0, 0)
        assert model.mu == 0.0
        assert np.isfinite(model.sigma) and model.sigma > 0.0


class TestEstimationMethod:
    def test_members_and_values(self):
        expected = ["hannan_rissanen", "ols", "mle", "ftau", "s", "bs", "mm", "bmm"]
        assert list(estimation_method.__members__) == expected
        for value, name in enumerate(expected):
            member = estimation_method(value)
            assert member.name == name
            assert member.value == value
            assert int(member) == value

    def test_behaviour(self):
        assert estimation_method(2) == estimation_method.mle
        assert int(estimation_method.bmm) == 7
        assert (estimation_method.mle == 2) is False
        assert estimation_method.mle != estimation_method.mm
        assert repr(estimation_method.mle) == "<estimation_method.mle: 2>"
        assert str(estimation_method.mle) == "estimation_method.mle"
        assert hash(estimation_method.mle) == hash(estimation_method(2))
        assert [10, 20, 30][estimation_method.mle] == 30
        assert pickle.loads(pickle.dumps(estimation_method.ftau)) == estimation_method.ftau
        assert estimation_method(9).name == "???"
        assert "Members:" in estimation_method.__doc__

    def test_members_stay_in_their_type(self):
        assert _quorvel.ols is not estimation_method.ols
        assert callable(_quorvel.ols)
        assert not isinstance(estimation_method.mle, int)


class TestArmaFit:
    def test_cannot_be_constructed(self):
        with pytest.raises(TypeError, match=r"^_quorvel\.arma_fit: No constructor defined!$"):
            _quorvel.arma_fit()

    def test_attributes_are_read_only_views_of_the_fit(self, arma11):
        model = arma_model(arma11, 1, 1)
        fit = _quorvel.ols(model)
        for name in ["model", "params", "result", "initial_params", "initial_result"]:
            with pytest.raises(AttributeError):
                setattr(fit, name, None)
        fit.params.mu = 123.0
        assert fit.params.mu == 123.0
        assert "123.0000" in repr(fit)


def test_docstrings():
    assert _quorvel.__doc__ == "Python bindings for the quorvel C++ library"
    assert arma_params.__doc__ == doc(
        "Stores ARMA parameters (phi, theta, mu).", "", "Parameters", "----------",
        "phi : numpy.ndarray", "    AR coefficients", "theta : numpy.ndarray",
        "    MA coefficients", "mu : float", "    Mean parameter")
    assert estimation_result.__doc__ == doc(
        "Stores the outcome of an ARMA parameter estimation.", "", "Attributes", "----------",
        "method : estimation_method", "    Which estimation method was used",
        "convergence : bool", "    Whether the optimizer converged", "final_cost : float",
        "    Objective function value", "report : str", "    Optional optimizer report")
    assert arma_model.__doc__ == doc(
        "Represents an ARMA model and its associated time series data.", "", "Parameters",
        "----------", "y : numpy.ndarray", "    Observed time series", "p : int", "    AR order",
        "q : int", "    MA order", "", "Attributes", "----------", "y : numpy.ndarray",
        "    Observed time series", "p : int", "    AR order", "q : int", "    MA order",
        "n : int", "    Length of time series", "r : int", "    max(p, q)", "num_params : int",
        "    Number of parameters", "sigma : float", "    Scale estimate", "mu : float",
        "    Mean estimate")
    assert _quorvel.arma_fit.__doc__ == doc(
        "Stores the result of an ARMA estimation, including final and initial values.", "",
        "Attributes", "----------", "model : arma_model", "    The fitted model",
        "params : arma_params", "    Estimated parameters", "result : estimation_result",
        "    Estimation result and diagnostics", "initial_params : arma_params",
        "    Initial parameter estimates", "initial_result : estimation_result",
        "    Initial estimation result")
    assert estimation_result.method.__doc__.endswith(
        "Which estimation method was used (estimation_method)")
    assert function_doc(_quorvel.ols) == (doc(
        "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator.", "",
        "Parameters", "----------", "model : arma_model", "    The ARMA model to fit.", "",
        "Returns", "-------", "arma_fit",
        "    The fit result, including estimated parameters and diagnostics."))


def test_signatures_carry_python_annotations():
    signature = arma_model.__init__.__doc__.splitlines()[0]
    assert "p: typing.SupportsInt | typing.SupportsIndex" in signature
    assert "numpy.typing.ArrayLike" in signature
    assert "-> _quorvel.estimation_method" in estimation_result.method.fget.__doc__


def test_version_gate_is_compiled_in():
    with open(_quorvel.__file__, "rb") as module_file:
        binary = module_file.read()
    assert (b"Python version mismatch: module was compiled for Python %s, "
            b"but the interpreter version is incompatible: %s.") in binary
