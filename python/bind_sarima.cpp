/*
 * Registers three value classes for seasonal ARIMA work with pybind11, a model, a set of
 * coefficients and a fit, together with the functions that use them. A model is built from a
 * series and two order tuples, fit_sarima turns it into a fit, and the fit goes on to the filter;
 * the polynomials, likelihood, information matrix and forecasts take a model and coefficients
 * instead. The functions that compute on a model or a fit copy it under the interpreter lock, work
 * without the lock, and have it back before results become Python objects. Equality, copying and
 * pickling are defined once for the three classes by shared helpers.
 */
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/sarima.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

namespace argument_name {
// Named arrays because they serve as template arguments of real_vector and real_number, where a
// string literal is not allowed.
inline constexpr char seasonal_phi[] = "seasonal_phi";
inline constexpr char seasonal_theta[] = "seasonal_theta";
inline constexpr char scale[] = "scale";
}  // namespace argument_name

// A tuple or list of `size` integers, named in the error.
std::vector<int> integer_tuple(py::handle value, std::size_t size, const char* name,
                               const char* layout) {
    // Only tuples and lists, with their subclasses, get through, so a string or a numpy array
    // gives a TypeError here even when its length would fit.
    if (!py::isinstance<py::tuple>(value) && !py::isinstance<py::list>(value)) {
        throw py::type_error(std::string(name) + " must be a tuple " + layout +
                             " of integers, got " + type_name(value));
    }
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    // The length is settled before any item is read, so the loop cannot run past the end and
    // callers may index the result up to size - 1. An order of (1, 1) is reported as having 2
    // items where 3 are needed.
    if (items.size() != size) {
        throw py::value_error(std::string(name) + " must be a tuple " + layout + " of " +
                              std::to_string(size) + " integers, got " +
                              std::to_string(items.size()) + " items");
    }
    std::vector<int> out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(convert<int>(items[i], name));
    }
    return out;
}

// The one place where Python tuples become model_orders, shared by the model's constructor, its
// unpickling and minimum_length, so all three report the same errors. Order (1, 1, 1) with
// seasonal order (0, 1, 1, 12) gives seasonal_p = 0, seasonal_d = 1, seasonal_q = 1 and period =
// 12. Signs are not tested here. It reads Python objects and so needs the interpreter lock.
model_orders orders_from(py::handle order, py::handle seasonal_order) {
    const std::vector<int> o = integer_tuple(order, 3, "order", "(p, d, q)");
    const std::vector<int> s = integer_tuple(seasonal_order, 4, "seasonal_order", "(P, D, Q, s)");
    model_orders orders;
    orders.p = o[0];
    orders.d = o[1];
    orders.q = o[2];
    orders.seasonal_p = s[0];
    orders.seasonal_d = s[1];
    orders.seasonal_q = s[2];
    orders.period = s[3];
    return orders;
}

// With seasonal_order_of this is the inverse of orders_from: the item order must agree, since
// pickling writes with the one and reads with the other.
py::tuple order_of(const sarima_model& m) {
    return py::make_tuple(m.orders.p, m.orders.d, m.orders.q);
}

py::tuple seasonal_order_of(const sarima_model& m) {
    return py::make_tuple(m.orders.seasonal_p, m.orders.seasonal_d, m.orders.seasonal_q,
                          m.orders.period);
}

// Two NaN count as equal, unlike with ==, so that an object holding NaN still equals its own copy
// or its unpickled self.
bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Goes element by element instead of using Eigen's comparison, which would call two vectors with
// NaN in the same place different. The sizes come first because the loop indexes both by the
// length of a.
bool same(const Vector& a, const Vector& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (Eigen::Index i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Everything else of a model follows from these.
bool same(const sarima_model& a, const sarima_model& b) {
    // The period is compared even when no seasonal order is positive, so orders that hold periods
    // 0 and 12 make two models different.
    const model_orders& x = a.orders;
    const model_orders& y = b.orders;
    return same(a.y, b.y) && x.p == y.p && x.d == y.d && x.q == y.q &&
           x.seasonal_p == y.seasonal_p && x.seasonal_d == y.seasonal_d &&
           x.seasonal_q == y.seasonal_q && x.period == y.period && a.include_mean == b.include_mean;
}

// The sixth member, which the constructor and the unpickling below fill with an empty vector, is
// not compared. It is not pickled either, so a restored object equals its source whatever that
// member held.
bool same(const sarima_params& a, const sarima_params& b) {
    return same(a.phi, b.phi) && same(a.theta, b.theta) && same(a.seasonal_phi, b.seasonal_phi) &&
           same(a.seasonal_theta, b.seasonal_theta) && same(a.mu, b.mu);
}

bool same(const estimation_result& a, const estimation_result& b) {
    return a.method == b.method && a.convergence == b.convergence &&
           same(a.final_cost, b.final_cost) && a.report == b.report;
}

// Two empty optionals are equal and an empty one never equals a full one; the dereference is
// reached only when both hold a value. The overloads for T have to be declared above this
// template, because argument-dependent lookup at instantiation does not search this unnamed
// namespace.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool same(const sarima_fit& a, const sarima_fit& b) {
    return same(a.model, b.model) && same(a.params, b.params) && same(a.result, b.result) &&
           same(a.initial_params, b.initial_params) && same(a.initial_result, b.initial_result);
}

std::string text(double x) {
    return py::repr(py::float_(x));
}

std::string text(const Vector& values) {
    py::list items;
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        items.append(values[i]);
    }
    return py::repr(items);
}

// Protocols 0 and 1 cannot rebuild a pybind11 instance (see protocols.cpp); 2 serves them all.
template <typename T>
void def_value_protocols(py::class_<T>& cls) {
    // Calling the method of object itself, and not that of the instance, keeps this override from
    // calling itself. At protocol 2 object's version rebuilds through the state functions that
    // py::pickle defines, so each class given these protocols needs a py::pickle of its own.
    // is_operator makes a comparison with a foreign type return NotImplemented instead of raising,
    // and since __eq__ comes without __hash__, pybind11 makes the instances unhashable. The memo
    // goes unread because the copy constructor makes the whole copy.
    cls.def(
           "__reduce_ex__",
           [](py::handle self, int protocol) {
               const py::object base = py::module_::import("builtins").attr("object");
               return base.attr("__reduce_ex__")(self, std::max(protocol, 2));
           },
           py::arg("protocol"))
        .def(
            "__eq__", [](const T& a, const T& b) { return same(a, b); }, py::is_operator())
        .def("__copy__", [](const T& self) { return T(self); })
        .def(
            "__deepcopy__", [](const T& self, const py::dict&) { return T(self); },
            py::arg("memo"));
}

// Has to run before state_item, which indexes the tuple without looking at its length.
void check_state(const py::tuple& state, std::size_t size, const char* type) {
    if (state.size() != size) {
        throw py::value_error(std::string("the state of a pickled ") + type + " holds " +
                              std::to_string(size) + " items, got " + std::to_string(state.size()));
    }
}

// Item `index` of a pickled state as a T; a TypeError naming the item otherwise.
template <typename T>
T state_item(const py::tuple& state, std::size_t index, const char* type) {
    // Both handlers are empty on purpose: a failed cast of either kind falls through to the one
    // throw below, which can name the item and the type it found. Any other exception passes
    // through unchanged.
    try {
        return state[index].cast<T>();
    } catch (const py::cast_error&) {
    } catch (const py::reference_cast_error&) {
    }
    throw py::type_error(
        "item " + std::to_string(index) + " of the state of a pickled " + type +
        " has the wrong type: " + std::string(py::str(py::type::handle_of(state[index]))));
}

// Taken by value so that the arrays can be moved into the dict instead of copied. The caller must
// hold the lock again by the time it calls this.
py::dict filtered_dict(filtered_series out) {
    py::dict result;
    result["filter"] = filter_name(out.filter);
    result["residuals"] = std::move(out.residuals);
    result["carried"] = std::move(out.carried);
    result["cleaned"] = std::move(out.cleaned);
    result["scales"] = std::move(out.scales);
    result["outliers"] = std::move(out.outliers);
    result["scale"] = out.scale;
    result["start"] = out.start;
    return result;
}

// As an example of the quantities below, 120 values with order (1, 1, 1) and seasonal order (0, 1,
// 1, 12) have start = 1 + 12 = 13, and differenced holds 120 - 13 = 107 values.
const char* model_doc = R"doc(
        A seasonal ARIMA(p, d, q)(P, D, Q)s model of a series.

        phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D (y_t - m_t) = theta(B) Theta(B^s) e_t, with the
        sign conventions of arma_params for every factor; m_t is the mean when d + D = 0 and,
        when asked for, a constant of the differenced series (a drift when d + D = 1).

        Parameters
        ----------
        y : numpy.ndarray
            The series in levels.
        order : tuple of int
            (p, d, q), non-negative.
        seasonal_order : tuple of int
            (P, D, Q, s); s >= 2 when P, D or Q is positive.
        include_mean : bool or None
            Whether a mean (d + D = 0) or a drift (d + D = 1) is fitted; None means d + D == 0.
            True is refused for d + D >= 2.

        Attributes
        ----------
        y, order, seasonal_order, include_mean, n
            As given (include_mean resolved).
        differenced : numpy.ndarray
            w = (1 - B)^d (1 - B^s)^D y, length n - d - s D.
        mu, sigma : float
            Median and bisquare M-scale of w, by which the estimators standardise.
        start : int
            d + s D, the first index of y with a difference.
    )doc";

}  // namespace

void bind_sarima(py::module_& m) {
    // The three classes are registered before any method or function is defined, so that the
    // signatures pybind11 writes into the help text can show their Python names. estimation_result
    // and the method type are not registered here; reading the result of a fit works only once
    // they have been.
    py::class_<sarima_params> params(
        m, "sarima_params",
        docstring({"Factored coefficients of a seasonal ARIMA model.", "", "Parameters",
                   "----------", "phi, theta : numpy.ndarray",
                   "    Non-seasonal AR and MA coefficients.",
                   "seasonal_phi, seasonal_theta : numpy.ndarray",
                   "    Seasonal AR and MA coefficients (of B^s, B^2s, ...).", "mu : float",
                   "    The mean (d + D = 0), the constant of the differenced series, or 0",
                   "    when no mean is fitted."})
            .c_str());
    py::class_<sarima_model> model(m, "sarima_model", model_doc);
    py::class_<sarima_fit> fit(
        m, "sarima_fit",
        docstring({"The result of fitting a seasonal ARIMA model.", "", "Attributes", "----------",
                   "model : sarima_model", "params : sarima_params", "result : estimation_result",
                   "initial_params : sarima_params or None",
                   "initial_result : estimation_result or None"})
            .c_str());

    // The vector getters pass on a pointer to the member. It stays valid because the conversion to
    // Python happens before the call ends, while the argument still keeps the object alive.
    params
        .def(py::init([](const real_vector<argument::phi>& phi,
                         const real_vector<argument::theta>& theta,
                         const real_vector<argument_name::seasonal_phi>& seasonal_phi,
                         const real_vector<argument_name::seasonal_theta>& seasonal_theta,
                         const real_number<argument::mu>& mu) {
                 return sarima_params{phi.value,          theta.value,
                                      seasonal_phi.value, seasonal_theta.value,
                                      mu.value,           Vector()};
             }),
             py::arg("phi"), py::arg("theta"), py::arg("seasonal_phi"), py::arg("seasonal_theta"),
             py::arg("mu"))
        .def_property_readonly("phi", [](const sarima_params& p) { return vector_copy{&p.phi}; })
        .def_property_readonly("theta",
                               [](const sarima_params& p) { return vector_copy{&p.theta}; })
        .def_property_readonly("seasonal_phi",
                               [](const sarima_params& p) { return vector_copy{&p.seasonal_phi}; })
        .def_property_readonly(
            "seasonal_theta", [](const sarima_params& p) { return vector_copy{&p.seasonal_theta}; })
        .def_property_readonly("mu", [](const sarima_params& p) { return p.mu; })
        .def(py::pickle(
            [](const sarima_params& p) {
                // The temporaries are moved into new arrays, so the state shares no memory with
                // the object. The item order here is the one the restoring function below reads by
                // index; the two have to be changed together.
                return py::make_tuple(Vector(p.phi), Vector(p.theta), Vector(p.seasonal_phi),
                                      Vector(p.seasonal_theta), p.mu);
            },
            [](const py::tuple& state) {
                const char* type = "sarima_params";
                check_state(state, 5, type);
                // Items 0 to 4 return to the first five members in order, and the sixth is left
                // empty just as in the constructor.
                return sarima_params{
                    state_item<Vector>(state, 0, type), state_item<Vector>(state, 1, type),
                    state_item<Vector>(state, 2, type), state_item<Vector>(state, 3, type),
                    state_item<double>(state, 4, type), Vector()};
            }))
        .def("__repr__", [](const sarima_params& p) {
            return "sarima_params(phi=" + text(p.phi) + ", theta=" + text(p.theta) +
                   ", seasonal_phi=" + text(p.seasonal_phi) +
                   ", seasonal_theta=" + text(p.seasonal_theta) + ", mu=" + text(p.mu) + ")";
        });
    def_value_protocols(params);

    model
        .def(py::init([](const real_vector<argument::y>& y, const py::object& order,
                         const py::object& seasonal_order, std::optional<bool> include_mean) {
                 // The tuples are Python objects, so they are read before the lock is released. By
                 // then y is already a C++ vector, and a None for include_mean has become an empty
                 // optional.
                 const model_orders orders = orders_from(order, seasonal_order);
                 // Covers the construction of the model in the return statement. If that throws,
                 // unwinding takes the lock back before pybind11 turns the exception into a Python
                 // one.
                 py::gil_scoped_release unlocked;
                 return sarima_model(y.value, orders, include_mean);
             }),
             py::arg("y"), py::arg("order"), py::arg("seasonal_order") = py::make_tuple(0, 0, 0, 0),
             py::arg("include_mean") = py::none())
        .def_property_readonly("y", [](const sarima_model& s) { return vector_copy{&s.y}; })
        .def_property_readonly("order", &order_of)
        .def_property_readonly("seasonal_order", &seasonal_order_of)
        .def_property_readonly("include_mean", [](const sarima_model& s) { return s.include_mean; })
        .def_property_readonly("n", [](const sarima_model& s) { return s.n; })
        .def_property_readonly("differenced",
                               [](const sarima_model& s) { return vector_copy{&s.differenced}; })
        .def_property_readonly("mu", [](const sarima_model& s) { return s.mu; })
        .def_property_readonly("sigma", [](const sarima_model& s) { return s.sigma; })
        .def_property_readonly("start", [](const sarima_model& s) { return s.start; })
        // The model is rebuilt from what defines it; everything else is derived again.
        .def(py::pickle(
            [](const sarima_model& s) {
                // include_mean is stored as resolved, a plain bool, so a model made with None is
                // restored with the value that None led to.
                return py::make_tuple(Vector(s.y), order_of(s), seasonal_order_of(s),
                                      s.include_mean);
            },
            [](const py::tuple& state) {
                const char* type = "sarima_model";
                check_state(state, 4, type);
                // The tuples go through orders_from and the values through the ordinary
                // constructor, so a state altered by hand meets the same checks as a call from
                // Python.
                return sarima_model(state_item<Vector>(state, 0, type),
                                    orders_from(state[1], state[2]),
                                    state_item<bool>(state, 3, type));
            }))
        .def("__repr__", [](const sarima_model& s) {
            // Only the length of the series is shown, and the angle brackets mark a text that
            // cannot be evaluated back into a model, unlike that of sarima_params, which spells
            // out the constructor's arguments.
            const model_orders& o = s.orders;
            return "<sarima_model: n=" + std::to_string(s.n) + ", order=(" + std::to_string(o.p) +
                   ", " + std::to_string(o.d) + ", " + std::to_string(o.q) + "), seasonal_order=(" +
                   std::to_string(o.seasonal_p) + ", " + std::to_string(o.seasonal_d) + ", " +
                   std::to_string(o.seasonal_q) + ", " + std::to_string(o.period) +
                   "), include_mean=" + (s.include_mean ? "True" : "False") + ">";
        });
    def_value_protocols(model);

    // For model, params and result, def_readonly gives out a reference into the fit and keeps the
    // fit alive as long as that reference is held. An empty optional reads as None.
    fit.def_readonly("model", &sarima_fit::model)
        .def_readonly("params", &sarima_fit::params)
        .def_readonly("result", &sarima_fit::result)
        .def_readonly("initial_params", &sarima_fit::initial_params)
        .def_readonly("initial_result", &sarima_fit::initial_result)
        .def(py::pickle(
            [](const sarima_fit& f) {
                // The members are pickled in turn by their own classes, so pickling a fit needs
                // estimation_result to support it too. The two initial entries are None when they
                // are empty.
                return py::make_tuple(f.model, f.params, f.result, f.initial_params,
                                      f.initial_result);
            },
            [](const py::tuple& state) {
                const char* type = "sarima_fit";
                check_state(state, 5, type);
                // An item of None becomes an empty optional for the last two entries, while the
                // first three need real instances and give a TypeError otherwise.
                return sarima_fit{state_item<sarima_model>(state, 0, type),
                                  state_item<sarima_params>(state, 1, type),
                                  state_item<estimation_result>(state, 2, type),
                                  state_item<std::optional<sarima_params>>(state, 3, type),
                                  state_item<std::optional<estimation_result>>(state, 4, type)};
            }))
        .def("__repr__", [](const sarima_fit& f) {
            return "<sarima_fit: method=" + std::string(py::str(py::cast(f.result.method))) +
                   ", convergence=" + (f.result.convergence ? "True" : "False") + ">";
        });
    def_value_protocols(fit);

    m.def(
        "fit_sarima",
        [](const sarima_model& model, const std::string& method) {
            // Copied while the lock is held, so that the long computation below reads nothing that
            // belongs to a Python object. The returned fit is converted only after the lambda has
            // ended and the lock is back. The same pattern is used by the functions that follow.
            const sarima_model pinned = model;
            py::gil_scoped_release unlocked;
            return fit_sarima(pinned, method);
        },
        py::arg("model"), py::arg("method"),
        docstring({"Fits a seasonal ARIMA model.", "",
                   "The MLE maximises the exact Gaussian likelihood of the differenced series;",
                   "OLS, S, MM and BIP-MM run their filters in levels on the integrated model,",
                   "and the filtered tau estimator observes each difference of y from the",
                   "cleaned past levels, so that an outlier in y is judged and cleaned once.", "",
                   "Parameters", "----------", "model : sarima_model", "method : str",
                   "    'ols', 'mle', 'ftau', 's', 'mm' or 'bip_mm'.", "", "Returns", "-------",
                   "sarima_fit"})
            .c_str());
    m.def(
        "sarima_polynomials",
        [](const sarima_model& model, const sarima_params& params) {
            // Both arguments are copied, since either could otherwise be reached from another
            // Python thread during the computation. The tuple is still a C++ value here and
            // becomes numpy arrays once the lock is held again.
            const sarima_model pinned_model = model;
            const sarima_params pinned_params = params;
            py::gil_scoped_release unlocked;
            return sarima_polynomials(pinned_model, pinned_params);
        },
        py::arg("model"), py::arg("params"),
        docstring({"The expanded and integrated polynomials of a parameter set.", "", "Returns",
                   "-------", "tuple of numpy.ndarray",
                   "    ar (length p + s P) and ma (q + s Q), the expanded stationary",
                   "    coefficients, and the AR coefficients of the model in levels,",
                   "    phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D = 1 - sum_j a_j B^j",
                   "    (length p + s P + d + s D)."})
            .c_str());
    m.def(
        "sarima_filter_residuals",
        [](const sarima_fit& fit, const real_number<argument::threshold>& threshold) {
            const sarima_fit pinned = fit;
            // The inner lambda limits the unlocked stretch to the filter alone. The dict is built
            // in this body, not by pybind11 after the return, so the lock has to be back before
            // filtered_dict runs; a guard in the outer scope would still be in force there.
            filtered_series out = [&] {
                py::gil_scoped_release unlocked;
                return sarima_filter_residuals(pinned, threshold.value);
            }();
            return filtered_dict(std::move(out));
        },
        py::arg("fit"), py::arg("threshold") = 3.0,
        docstring({"Residuals, cleaned values and scales of the fit's filter, run in levels.", "",
                   "The same keys as filter_residuals, every array of length n. The first",
                   "d + s D residuals are NaN and never flagged. The robust filters judge each",
                   "value of y once and carry its cleaned value into every later difference, so",
                   "an additive outlier is flagged at its own time and not at its echoes in the",
                   "differences (t + 1, t + s, ...). The filtered tau fit is judged by the",
                   "cleaning classical recursion.", "", "Parameters", "----------",
                   "fit : sarima_fit", "threshold : float",
                   "    Residuals beyond this many scales are outliers (positive).", "", "Returns",
                   "-------", "dict"})
            .c_str());
    m.def(
        "minimum_length",
        [](py::handle order, py::handle seasonal_order) {
            // Works from the orders alone, with no series, and keeps the lock because the
            // arithmetic is short. By the formula in the docstring, (1, 1, 1) with (0, 1, 1, 12)
            // needs 2 (1 + 1 + 0 + 12) + 10 = 38 differenced values, and (2, 0, 1) with (0, 0, 0,
            // 12) needs 2 * 3 + 10 = 16.
            const model_orders orders = orders_from(order, seasonal_order);
            return minimum_differenced_length(orders);
        },
        py::arg("order"), py::arg("seasonal_order"),
        docstring({"The fewest differenced observations a differenced or seasonal model is fitted",
                   "to: 2 (p + q + s P + s Q) + 10. The period counts only with a seasonal",
                   "part.", "", "Parameters", "----------", "order : tuple (p, d, q)",
                   "seasonal_order : tuple (P, D, Q, s)", "", "Returns", "-------", "int"})
            .c_str());
    m.def(
        "sarima_log_likelihood",
        [](const sarima_model& model, const sarima_params& params) {
            // The model and the coefficients are separate arguments, so the likelihood can be
            // taken at any point and not just at the estimates of a fit.
            const sarima_model pinned_model = model;
            const sarima_params pinned_params = params;
            py::gil_scoped_release unlocked;
            return sarima_log_likelihood(pinned_model, pinned_params);
        },
        py::arg("model"), py::arg("params"),
        docstring({"Exact Gaussian log-likelihood of the differenced series.", "",
                   "n - d - s D observations, the innovation variance at its maximising value:",
                   "what R's arima reports.", "", "Returns", "-------", "float"})
            .c_str());
    m.def(
        "sarima_information_matrix",
        [](const sarima_model& model, const sarima_params& params,
           const real_number<argument_name::scale>& scale) {
            // The scale comes from the caller and not from the coefficients, so a robust scale can
            // be used as well. With order (1, 1, 1), seasonal order (0, 1, 1, 12) and no mean, the
            // rows and columns stand for phi, theta and seasonal_theta, which makes the matrix 3
            // by 3.
            const sarima_model pinned_model = model;
            const sarima_params pinned_params = params;
            py::gil_scoped_release unlocked;
            return sarima_information(pinned_model, pinned_params, scale.value);
        },
        py::arg("model"), py::arg("params"), py::arg("scale"),
        docstring({"Asymptotic Fisher information of the factored parameters.", "",
                   "Ordered phi, theta, seasonal_phi, seasonal_theta, then mu when it is fitted;",
                   "for n - d - s D observations of the differenced series with innovation",
                   "standard deviation scale. It is J' I J, I the information of the expanded",
                   "ARMA coefficients and J their Jacobian in the factored ones; NaN where the",
                   "model is not stationary or not invertible.", "", "Returns", "-------",
                   "numpy.ndarray"})
            .c_str());
    m.def(
        "sarima_forecast",
        [](const sarima_model& model, const sarima_params& params,
           whole_number<argument::steps> steps) {
            // Refused before the model is copied. Zero steps is allowed and passed on.
            if (steps.value < 0) {
                throw py::value_error("steps must be a non-negative integer, got " +
                                      std::to_string(steps.value));
            }
            const sarima_model pinned_model = model;
            const sarima_params pinned_params = params;
            py::gil_scoped_release unlocked;
            // The standard deviations come back relative to the innovations: with an innovation
            // standard deviation of 2, a returned 1.5 stands for 3 in the units of the series. The
            // caller does that multiplication, as no scale is passed in.
            return sarima_forecast(pinned_model, pinned_params, steps.value);
        },
        py::arg("model"), py::arg("params"), py::arg("steps"),
        docstring({"Exact forecasts in levels from the Kalman filter on the differenced series.",
                   "", "The filter, started from the stationary distribution of w, gives the",
                   "state at the end of the series and its covariance; the state is predicted",
                   "onwards and each forecast of w integrated with the known and forecast",
                   "levels. The standard deviations are those of the forecast errors in units",
                   "of the innovation standard deviation. ValueError when the expanded AR part",
                   "is not stationary.", "", "Returns", "-------", "tuple of numpy.ndarray",
                   "    means and standard deviations, each of length steps."})
            .c_str());
}

}  // namespace quorvel::python
