#include "protocols.hpp"

#include <pybind11/eigen.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace py = pybind11;

namespace quorvel::python {

namespace {

bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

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

bool same(const arma_params& a, const arma_params& b) {
    return same(a.phi, b.phi) && same(a.theta, b.theta) && same(a.mu, b.mu);
}

bool same(const estimation_result& a, const estimation_result& b) {
    return a.method == b.method && a.convergence == b.convergence &&
           same(a.final_cost, b.final_cost) && a.report == b.report;
}

bool same(const arma_model& a, const arma_model& b) {
    return same(a.y, b.y) && a.p == b.p && a.q == b.q && a.n == b.n && a.r == b.r &&
           a.num_params == b.num_params && same(a.sigma, b.sigma) && same(a.mu, b.mu);
}

template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool same(const arma_fit& a, const arma_fit& b) {
    return same(*a.model, *b.model) && same(a.params, b.params) && same(a.result, b.result) &&
           same(a.initial_params, b.initial_params) && same(a.initial_result, b.initial_result);
}

// Equality, and copies that share nothing with the original, for the types that own all their
// data.
template <typename T>
void def_value_semantics(py::class_<T>& cls) {
    cls.def(
           "__eq__", [](const T& a, const T& b) { return same(a, b); }, py::is_operator())
        .def("__copy__", [](const T& self) { return T(self); })
        .def(
            "__deepcopy__", [](const T& self, const py::dict&) { return T(self); },
            py::arg("memo"));
}

// Pickle protocols 0 and 1 rebuild an object through copyreg._reconstructor, which cannot allocate
// a pybind11 instance: the error escapes as a C++ exception and aborts the interpreter. Protocol
// 2's path (__new__, then __setstate__) serves every protocol.
template <typename T>
void def_reduce_ex(py::class_<T>& cls) {
    cls.def(
        "__reduce_ex__",
        [](py::handle self, int protocol) {
            const py::object base = py::module_::import("builtins").attr("object");
            return base.attr("__reduce_ex__")(self, std::max(protocol, 2));
        },
        py::arg("protocol"));
}

void check_state_size(const py::tuple& state, std::size_t size, const char* type) {
    if (state.size() != size) {
        throw py::value_error(std::string("the state of a pickled ") + type + " holds " +
                              std::to_string(size) + " items, got " + std::to_string(state.size()));
    }
}

[[noreturn]] void reject_state_item(const py::tuple& state, std::size_t index, const char* type) {
    throw py::type_error(
        "item " + std::to_string(index) + " of the state of a pickled " + type +
        " has the wrong type: " + std::string(py::str(py::type::handle_of(state[index]))));
}

template <typename T>
T state_item(const py::tuple& state, std::size_t index, const char* type) {
    try {
        return state[index].cast<T>();
    } catch (const py::cast_error&) {
        reject_state_item(state, index, type);
    } catch (const py::reference_cast_error&) {
        // None where an object is referred to: pybind11 reports it apart from other casts.
        reject_state_item(state, index, type);
    }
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

// A new object of the same class restored from `state`, through the same path as unpickling.
py::object restored(py::handle self, const py::object& state) {
    py::handle cls = py::type::handle_of(self);
    py::object copy = cls.attr("__new__")(cls);
    copy.attr("__setstate__")(state);
    return copy;
}

}  // namespace

void def_protocols(py::class_<arma_params>& cls) {
    def_reduce_ex(cls);
    def_value_semantics(cls);
    cls.def(py::pickle(
                [](const arma_params& params) {
                    return py::make_tuple(Vector(params.phi), Vector(params.theta), params.mu);
                },
                [](const py::tuple& state) {
                    const char* type = "arma_params";
                    check_state_size(state, 3, type);
                    return arma_params{state_item<Vector>(state, 0, type),
                                       state_item<Vector>(state, 1, type),
                                       state_item<double>(state, 2, type)};
                }))
        .def("__repr__", [](const arma_params& params) {
            return "arma_params(phi=" + text(params.phi) + ", theta=" + text(params.theta) +
                   ", mu=" + text(params.mu) + ")";
        });
}

void def_protocols(py::class_<estimation_result>& cls) {
    def_reduce_ex(cls);
    def_value_semantics(cls);
    // The method travels as its number: a value outside the enumeration survives the trip too.
    cls.def(py::pickle(
        [](const estimation_result& result) {
            return py::make_tuple(static_cast<std::int32_t>(result.method), result.convergence,
                                  result.final_cost, result.report);
        },
        [](const py::tuple& state) {
            const char* type = "estimation_result";
            check_state_size(state, 4, type);
            return estimation_result{
                static_cast<estimation_method>(state_item<std::int32_t>(state, 0, type)),
                state_item<bool>(state, 1, type), state_item<double>(state, 2, type),
                state_item<std::string>(state, 3, type)};
        }));
}

void def_protocols(py::class_<arma_model>& cls) {
    def_reduce_ex(cls);
    def_value_semantics(cls);
    // Every field is restored as it was, not recomputed from y: the fields are independently
    // assignable, and a copy must be the same model the estimators would see.
    cls.def(py::pickle(
                [](const arma_model& model) {
                    return py::make_tuple(Vector(model.y), model.p, model.q, model.n, model.r,
                                          model.num_params, model.sigma, model.mu);
                },
                [](const py::tuple& state) {
                    const char* type = "arma_model";
                    check_state_size(state, 8, type);
                    arma_model model(Vector::Zero(1), 0, 0);
                    model.y = state_item<Vector>(state, 0, type);
                    model.p = state_item<int>(state, 1, type);
                    model.q = state_item<int>(state, 2, type);
                    model.n = state_item<int>(state, 3, type);
                    model.r = state_item<int>(state, 4, type);
                    model.num_params = state_item<int>(state, 5, type);
                    model.sigma = state_item<double>(state, 6, type);
                    model.mu = state_item<double>(state, 7, type);
                    return model;
                }))
        .def("__repr__", [](const arma_model& model) {
            return "<arma_model: n=" + std::to_string(model.n) + ", p=" + std::to_string(model.p) +
                   ", q=" + std::to_string(model.q) + ", mu=" + text(model.mu) +
                   ", sigma=" + text(model.sigma) + ">";
        });
}

void def_protocols(py::class_<arma_fit>& cls) {
    def_reduce_ex(cls);
    // The model travels as the Python object itself, so that pickle stores a model shared by
    // several fits once and the restored fits share one model again.
    const auto state_of = [](py::handle self) {
        const auto& fit = self.cast<const arma_fit&>();
        return py::make_tuple(self.attr("model"), fit.params, fit.result, fit.initial_params,
                              fit.initial_result);
    };
    cls.def(
           "__eq__", [](const arma_fit& a, const arma_fit& b) { return same(a, b); },
           py::is_operator())
        // keep_alive<1, 2>: the restored fit holds its state, and with it the model it points to.
        .def(py::pickle([state_of](py::handle self) -> py::tuple { return state_of(self); },
                        [](const py::tuple& state) {
                            const char* type = "arma_fit";
                            check_state_size(state, 5, type);
                            return arma_fit(
                                state_item<const arma_model&>(state, 0, type),
                                state_item<arma_params>(state, 1, type),
                                state_item<estimation_result>(state, 2, type),
                                state_item<std::optional<arma_params>>(state, 3, type),
                                state_item<std::optional<estimation_result>>(state, 4, type));
                        }),
             py::keep_alive<1, 2>())
        // A shallow copy refers to the same model, as the original does; a deep copy to a copy.
        .def("__copy__", [state_of](py::handle self) { return restored(self, state_of(self)); })
        .def(
            "__deepcopy__",
            [state_of](py::handle self, const py::dict& memo) {
                py::object deepcopy = py::module_::import("copy").attr("deepcopy");
                return restored(self, deepcopy(state_of(self), memo));
            },
            py::arg("memo"));
}

}  // namespace quorvel::python
