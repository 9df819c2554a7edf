/*
 * Builds the `_quorvel` extension module by calling one binder per area, the shared types before
 * their users.
 */
#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_quorvel, m) {
    m.doc() = "Python bindings for the quorvel C++ library";
    quorvel::python::bind_types(m);
    quorvel::python::bind_estimators(m);
    quorvel::python::bind_simulation(m);
    quorvel::python::bind_diagnostics(m);
    quorvel::python::bind_panel(m);
    quorvel::python::bind_sarima(m);
}
