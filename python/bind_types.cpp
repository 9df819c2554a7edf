#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

#include "arguments.hpp"
#include "bindings.hpp"
#include "protocols.hpp"
#include "quorvel/model.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/types.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

template <typename T>
std::string text_of(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// Assignment replaces the field's storage; arrays read earlier are copies and stay valid.
template <const char* Name, typename Class>
void vector_property(py::class_<Class>& cls, Vector Class::*field) {
    cls.def_property(
        Name, [field](const Class& self) { return vector_copy{&(self.*field)}; },
        [field](Class& self, real_vector<Name> value) { self.*field = std::move(value.value); });
}

template <const char* Name, typename Class>
void real_property(py::class_<Class>& cls, double Class::*field) {
    cls.def_property(
        Name, [field](const Class& self) { return self.*field; },
        [field](Class& self, real_number<Name> value) { self.*field = value.value; });
}

}  // namespace

void bind_types(py::module_& m) {
    // Every type is registered before any member is defined, so that signatures name the Python
    // types (estimation_result.method is an estimation_method) rather than C++ ones.
    py::class_<arma_params> params(
        m, "arma_params",
        docstring({"Stores ARMA parameters (phi, theta, mu).", "", "Parameters", "----------",
                   "phi : numpy.ndarray", "    AR coefficients", "theta : numpy.ndarray",
                   "    MA coefficients", "mu : float", "    Mean parameter"})
            .c_str());
    py::class_<estimation_result> result(
        m, "estimation_result",
        docstring({"Stores the outcome of an ARMA parameter estimation.", "", "Attributes",
                   "----------", "method : estimation_method",
                   "    Which estimation method was used", "convergence : bool",
                   "    Whether the optimizer converged", "final_cost : float",
                   "    Objective function value", "report : str", "    Optional optimizer report"})
            .c_str());
    py::class_<arma_model> model(
        m, "arma_model",
        docstring({"Represents an ARMA model and its associated time series data.",
                   "",
                   "Parameters",
                   "----------",
                   "y : numpy.ndarray",
                   "    Observed time series",
                   "p : int",
                   "    AR order",
                   "q : int",
                   "    MA order",
                   "",
                   "Attributes",
                   "----------",
                   "y : numpy.ndarray",
                   "    Observed time series",
                   "p : int",
                   "    AR order",
                   "q : int",
                   "    MA order",
                   "n : int",
                   "    Length of time series",
                   "r : int",
                   "    max(p, q)",
                   "num_params : int",
                   "    Number of parameters",
                   "sigma : float",
                   "    Scale estimate",
                   "mu : float",
                   "    Mean estimate"})
            .c_str());
    py::class_<arma_fit> fit(
        m, "arma_fit",
        docstring({"Stores the result of an ARMA estimation, including final and initial values.",
                   "", "Attributes", "----------", "model : arma_model", "    The fitted model",
                   "params : arma_params", "    Estimated parameters", "result : estimation_result",
                   "    Estimation result and diagnostics", "initial_params : arma_params",
                   "    Initial parameter estimates", "initial_result : estimation_result",
                   "    Initial estimation result"})
            .c_str());
    py::enum_<estimation_method> methods(m, "estimation_method");
    for (const method_entry& row : method_registry()) {
        methods.value(row.tag, row.method);
    }

    params.def(py::init([](const real_vector<argument::phi>& phi,
                           const real_vector<argument::theta>& theta,
                           const real_number<argument::mu>& mu) {
                   return arma_params{phi.value, theta.value, mu.value};
               }),
               py::arg("phi"), py::arg("theta"), py::arg("mu"));
    vector_property<argument::phi>(params, &arma_params::phi);
    vector_property<argument::theta>(params, &arma_params::theta);
    real_property<argument::mu>(params, &arma_params::mu);

    result.def(py::init<>())
        .def_readwrite("method", &estimation_result::method,
                       "Which estimation method was used (estimation_method)")
        .def_readwrite("convergence", &estimation_result::convergence)
        .def_readwrite("final_cost", &estimation_result::final_cost)
        .def_readwrite("report", &estimation_result::report)
        .def("__repr__", &text_of<estimation_result>);

    // The median and the M-scale cost as much as a quick fit; panels build models on many threads.
    // The arguments are converted before the lock is released.
    model
        .def(py::init(
                 [](const real_vector<argument::y>& y, whole_number<argument::p> p,
                    whole_number<argument::q> q) { return arma_model(y.value, p.value, q.value); }),
             py::arg("y"), py::arg("p"), py::arg("q"), py::call_guard<py::gil_scoped_release>())
        .def_readwrite("p", &arma_model::p)
        .def_readwrite("q", &arma_model::q)
        .def_readwrite("n", &arma_model::n)
        .def_readwrite("r", &arma_model::r)
        .def_readwrite("num_params", &arma_model::num_params);
    // mu and sigma are the series' location and scale, so a new series brings its own; one that
    // no fit could take (empty, infinite or never observed) leaves them NaN, and the fit
    // then says what is wrong with y. n stays as assigned: the fit checks it against y.
    model.def_property(
        "y", [](const arma_model& self) { return vector_copy{&self.y}; },
        [](arma_model& self, real_vector<argument::y> value) {
            self.y = std::move(value.value);
            // NaN is a missing value; the location and scale are those of the observed ones.
            if (self.y.size() > 0 && !self.y.array().isInf().any() &&
                !self.y.array().isNaN().all()) {
                std::tie(self.mu, self.sigma) = robust_location_and_scale(self.y);
            } else {
                self.mu = self.sigma = std::numeric_limits<double>::quiet_NaN();
            }
        });
    real_property<argument::sigma>(model, &arma_model::sigma);
    real_property<argument::mu>(model, &arma_model::mu);

    // The fit refers to the model it was computed from; the estimator bindings keep that model
    // alive as long as the fit (keep_alive), so handing back the registered object is safe and
    // `fit.model is model` holds.
    fit.def_property_readonly(
           "model", [](const arma_fit& f) -> const arma_model& { return *f.model; },
           py::return_value_policy::reference)
        .def_readonly("params", &arma_fit::params)
        .def_readonly("result", &arma_fit::result)
        .def_readonly("initial_params", &arma_fit::initial_params)
        .def_readonly("initial_result", &arma_fit::initial_result)
        .def("__repr__", &text_of<arma_fit>);

    def_protocols(params);
    def_protocols(result);
    def_protocols(model);
    def_protocols(fit);
}

}  // namespace quorvel::python
