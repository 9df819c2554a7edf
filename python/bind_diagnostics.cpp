/*
 * Exposes ARMA diagnostics to Python: filtered residuals, the information matrix, efficiency
 * factors, root moduli, two recursions and the log-likelihood. Arguments declared with the
 * wrappers of arguments.hpp are converted and checked by their casters before a function body
 * runs, so a bad one raises a TypeError that names it. The body then hands plain C++ values to the
 * library inside unlocked(), and the result becomes a Python object only once the interpreter lock
 * is held again. The classes and enums in the signatures should be registered before
 * bind_diagnostics runs, because pybind11 writes each signature when the function is defined.
 */
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/arma_recursion.hpp"
#include "quorvel/diagnostics.hpp"
#include "quorvel/roots.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

// As for the estimators, the work runs without the interpreter lock, on copies of the model and
// parameters taken while it is held: another thread may reassign their fields meanwhile.
template <typename Work>
auto unlocked(Work work) {
    // The destructor takes the lock back when this function is left, by return or by exception, so
    // a caller can build Python objects straight afterwards. Until then work must not touch a
    // Python object or call the Python API. What work captures by reference stays valid, because
    // the call ends before the caller's frame does.
    py::gil_scoped_release release;
    return work();
}

py::dict filter_residuals_dict(const model_reference<argument::model>& model,
                               const arma_params& params, estimation_method method,
                               real_number<argument::threshold> threshold) {
    // model carries only a pointer and params is only a reference, both to objects that Python
    // code can reach, so they are copied here, before the lock goes. method and threshold arrive
    // by value and need no copy.
    const arma_model pinned_model = *model.value;
    const arma_params pinned_params = params;
    filtered_series out = unlocked(
        [&] { return filter_residuals(pinned_model, pinned_params, method, threshold.value); });
    // The lock is held again from here on, which creating the dict and its entries requires.
    py::dict result;
    result["filter"] = filter_name(out.filter);
    // Moving gives up the array members of out, so none of them may be read after its own entry is
    // set. The keys are the ones the docstring promises to callers.
    result["residuals"] = std::move(out.residuals);
    result["carried"] = std::move(out.carried);
    result["cleaned"] = std::move(out.cleaned);
    result["scales"] = std::move(out.scales);
    result["outliers"] = std::move(out.outliers);
    result["scale"] = out.scale;
    result["start"] = out.start;
    return result;
}

Vector ma_inf_weights_of(const real_vector<argument::phi>& phi,
                         const real_vector<argument::theta>& theta,
                         whole_number<argument::count> count) {
    // A count of 0 passes and -1 raises a ValueError. A value of the wrong type, such as 2.0, does
    // not get this far: convert<int> has already refused it with a TypeError.
    if (count.value < 0) {
        throw py::value_error("count must be a non-negative integer, got " +
                              std::to_string(count.value));
    }
    // The wrappers hold values the casters made for this call alone, so unlike a model they need
    // no further copy before the lock is released.
    return unlocked([&] { return ma_inf_weights<double>(phi.value, theta.value, count.value); });
}

Vector ar_continuation_of(const real_vector<argument::phi>& phi,
                          const real_vector<argument::forcing>& forcing,
                          const real_vector<argument::past>& past,
                          whole_number<argument::steps> steps) {
    if (steps.value < 0) {
        throw py::value_error("steps must be a non-negative integer, got " +
                              std::to_string(steps.value));
    }
    // forcing and past may differ in length from each other and from steps. With phi = [0.5],
    // forcing = [1], past = [2] and steps = 3, the documented recursion gives 1 + 0.5 * 2 = 2,
    // then 0.5 * 2 = 1, then 0.5.
    return unlocked(
        [&] { return ar_continuation(phi.value, forcing.value, past.value, steps.value); });
}

double log_likelihood_unlocked(const model_reference<argument::model>& model,
                               const arma_params& params) {
    // Both copies are taken before the lock is released, so the likelihood belongs to one fixed
    // pair of series and parameters even if another thread assigns to either object during the
    // computation.
    const arma_model pinned_model = *model.value;
    const arma_params pinned_params = params;
    return unlocked([&] { return log_likelihood(pinned_model, pinned_params); });
}

Eigen::MatrixXd information_matrix(const real_vector<argument::phi>& phi,
                                   const real_vector<argument::theta>& theta,
                                   real_number<argument::sigma> sigma,
                                   whole_number<argument::n> n) {
    // The wrapper types of phi and theta differ, but their value members are both Vector, so the
    // compiler would not notice if the two were swapped in this call.
    return unlocked([&] { return arma_information(phi.value, theta.value, sigma.value, n.value); });
}

double efficiency_factor_unlocked(estimation_method method, const real_vector<argument::u>& u) {
    return unlocked([&] { return efficiency_factor(method, u.value); });
}

double smallest_root_modulus_of(const real_vector<argument::coefficients>& coefficients,
                                real_number<argument::sign> sign) {
    return unlocked([&] { return smallest_root_modulus(coefficients.value, sign.value); });
}

}  // namespace

// Each docstring() result is a temporary that lasts until its m.def call ends, which is enough
// because pybind11 copies the text. The py::arg names must follow the order of the C++ parameters,
// and should equal the argument names inside the wrapper types, since the casters' messages use
// those instead.
void bind_diagnostics(py::module_& m) {
    // The default threshold is stored as a Python float and goes through the same caster as a
    // value the caller passes.
    m.def("filter_residuals", &filter_residuals_dict, py::arg("model"), py::arg("params"),
          py::arg("method"), py::arg("threshold") = 3.0,
          docstring({"Residuals, cleaned values and scales from the filter a method trusts.",
                     "",
                     "BIP-S and BIP-MM trust the BIP filter, the filtered tau estimator its",
                     "robust Kalman-type filter, every other method the classical recursion; for",
                     "S and MM it is run so that an observation flagged as an outlier enters the",
                     "later residuals through its prediction.",
                     "",
                     "Parameters",
                     "----------",
                     "model : arma_model",
                     "    The series and orders.",
                     "params : arma_params",
                     "    The parameters to filter with.",
                     "method : estimation_method",
                     "    The estimator whose filter and scale are used.",
                     "threshold : float",
                     "    Residuals beyond this many scales are outliers (positive).",
                     "",
                     "Returns",
                     "-------",
                     "dict",
                     "    filter (str: 'classical', 'bip' or 'robust'); residuals, carried (the",
                     "    values the filter carries forward), cleaned (the estimate of each clean",
                     "    value) and scales, arrays of length n; outliers (bool array); scale (the",
                     "    innovation scale); start (the first residual that is a prediction",
                     "    error rather than the filter's start-up)."})
              .c_str());
    // Two AR coefficients and one MA coefficient give a 4 x 4 matrix: rows 0 and 1 belong to phi,
    // row 2 to theta and row 3 to mu.
    m.def("information_matrix", &information_matrix, py::arg("phi"), py::arg("theta"),
          py::arg("sigma"), py::arg("n"),
          docstring({"Asymptotic Fisher information of n observations of a Gaussian ARMA process.",
                     "", "Ordered phi, theta, mu. Every entry is NaN where it does not exist (a",
                     "non-stationary or non-invertible parameter, sigma not positive).", "",
                     "Parameters", "----------", "phi, theta : numpy.ndarray",
                     "    AR and MA coefficients.", "sigma : float",
                     "    Innovation standard deviation.", "n : int", "    Number of observations.",
                     "", "Returns", "-------", "numpy.ndarray",
                     "    (p + q + 1) x (p + q + 1) matrix."})
              .c_str());
    m.def("efficiency_factor", &efficiency_factor_unlocked, py::arg("method"), py::arg("u"),
          docstring({"E psi(u)^2 / (E psi'(u))^2 of a method's loss, by sample means over u.", "",
                     "The asymptotic covariance of an M-type estimate is the inverse Gaussian",
                     "information times this factor; it is 1 for OLS and MLE.", "", "Parameters",
                     "----------", "method : estimation_method",
                     "    The estimator whose loss is used.", "u : numpy.ndarray",
                     "    Standardised residuals.", "", "Returns", "-------", "float"})
              .c_str());
    // The sign changes the answer: for coefficients [0.5, 0.5], sign -1 gives 1 - 0.5 z - 0.5 z^2
    // with roots 1 and -2, so the result is 1, while sign +1 gives a complex pair of modulus
    // sqrt(2), about 1.414.
    m.def("smallest_root_modulus", &smallest_root_modulus_of, py::arg("coefficients"),
          py::arg("sign"),
          docstring({"Smallest root modulus of 1 + sign * (c_1 z + ... + c_k z^k).", "",
                     "The check behind the fits' convergence and simulate: sign -1 for AR",
                     "coefficients (stationary when every root lies outside the unit circle),",
                     "+1 for MA coefficients (invertible likewise).", "", "Parameters",
                     "----------", "coefficients : numpy.ndarray", "    c_1 .. c_k.",
                     "sign : float", "    -1 or +1.", "", "Returns", "-------", "float",
                     "    inf for a polynomial without roots, NaN where a root is undefined."})
              .c_str());
    // With phi = [0.5], theta = [0.4] and count = 3 the recursion gives 1, then 0.4 + 0.5 * 1 =
    // 0.9, then 0.5 * 0.9 = 0.45.
    m.def("ma_inf_weights", &ma_inf_weights_of, py::arg("phi"), py::arg("theta"), py::arg("count"),
          docstring({"The first weights psi_0 = 1, psi_1, ... of theta(B) / phi(B).",
                     "",
                     "phi(B) = 1 - phi_1 B - ... - phi_p B^p and theta(B) = 1 + theta_1 B + ...",
                     "+ theta_q B^q: psi_k = theta_k + phi_1 psi_{k-1} + ... + phi_p psi_{k-p}.",
                     "The forecasts' intervals, the BIP innovation scale and the information",
                     "matrix use the same recursion.",
                     "",
                     "Parameters",
                     "----------",
                     "phi : numpy.ndarray",
                     "    AR coefficients.",
                     "theta : numpy.ndarray",
                     "    MA coefficients.",
                     "count : int",
                     "    How many weights (non-negative).",
                     "",
                     "Returns",
                     "-------",
                     "numpy.ndarray",
                     "    psi_0 .. psi_{count-1}."})
              .c_str());
    m.def(
        "ar_continuation", &ar_continuation_of, py::arg("phi"), py::arg("forcing"), py::arg("past"),
        py::arg("steps"),
        docstring({"The AR recursion run forward from known values, as a forecast is.",
                   "",
                   "x_h = forcing_h + phi_1 x_{h-1} + ... + phi_p x_{h-p} for h = 0 .. steps - 1,",
                   "with forcing_h = 0 past the end of forcing and x_{-1}, x_{-2}, ... the last",
                   "values of past (oldest first; 0 where it holds fewer than p). Values below",
                   "the smallest normal float become 0.",
                   "",
                   "Parameters",
                   "----------",
                   "phi : numpy.ndarray",
                   "    AR coefficients.",
                   "forcing : numpy.ndarray",
                   "    The terms added at the first steps.",
                   "past : numpy.ndarray",
                   "    The values before x_0, oldest first.",
                   "steps : int",
                   "    How many values (non-negative).",
                   "",
                   "Returns",
                   "-------",
                   "numpy.ndarray",
                   "    x_0 .. x_{steps-1}."})
            .c_str());
    m.def("log_likelihood", &log_likelihood_unlocked, py::arg("model"), py::arg("params"),
          docstring({"Gaussian log-likelihood at the parameters, the innovation variance at its",
                     "maximising value.", "", "Parameters", "----------", "model : arma_model",
                     "    The series and orders.", "params : arma_params", "    phi, theta and mu.",
                     "", "Returns", "-------", "float"})
              .c_str());
}

}  // namespace quorvel::python
