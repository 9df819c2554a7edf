/*
 * Turns the method registry into Python functions and objects. Each row with a fit function
 * becomes a module function that takes a model and returns a fit, so a new estimator is exposed by
 * its registry row and needs no code here. The rows themselves are readable as method_info
 * objects, listed by method_registry(). The model and fit classes should be registered before
 * bind_estimators runs, so that the signatures show their Python names.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/estimators.hpp"
#include "quorvel/registry.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

// Only the first line differs between estimators; the rest is shared, so it must stay true of
// every function def_estimator registers.
std::string estimator_doc(const char* first_line) {
    return docstring({first_line, "", "Parameters", "----------", "model : arma_model",
                      "    The ARMA model to fit.", "", "Returns", "-------", "arma_fit",
                      "    The fit result, including estimated parameters and diagnostics."});
}

// The solver runs without the interpreter lock, on a private copy of the model taken while the
// lock is held: another thread may reassign the model's fields meanwhile, and the fit must neither
// see that nor race with it. The fit then refers to the caller's model, which it keeps alive.
void def_estimator(py::module_& m, const method_entry& row) {
    // The lambda outlives this call, so it captures the method by value and not the reference to
    // the row.
    m.def(
        row.estimator,
        [method = row.method](const model_reference<argument::model>& model) {
            const arma_model pinned = *model.value;
            // Calling the inner lambda at once limits the release to the fit: the lock is back
            // before fit.model is set and the result is converted.
            arma_fit fit = [&] {
                py::gil_scoped_release unlocked;
                return fit_arma(pinned, method);
            }();
            // pinned dies when this lambda returns, so the fit must not be left pointing at it.
            // The caller's model survives because keep_alive<0, 1> ties argument 1 to the returned
            // object.
            fit.model = model.value;
            return fit;
        },
        py::arg("model"), estimator_doc(row.summary).c_str(), py::keep_alive<0, 1>());
}

// The strings are part of the Python interface, listed in the method_info docstring. There is no
// default label, so a compiler can warn about an enumerator that has no case.
const char* loss_name(efficiency_loss loss) {
    switch (loss) {
        case efficiency_loss::optimal:
            return "optimal";
        case efficiency_loss::s_scale:
            return "s_scale";
        case efficiency_loss::tau:
            return "tau";
        case efficiency_loss::none:
            break;
    }
    return "none";
}

// A null pointer becomes None in Python and other text a str, through the optional caster of
// pybind11/stl.h.
std::optional<std::string> optional_text(const char* text) {
    return text == nullptr ? std::nullopt : std::optional<std::string>(text);
}

}  // namespace

void bind_estimators(py::module_& m) {
    for (const method_entry& row : method_registry()) {
        // A row without a fit function gets no Python function but is still listed by
        // method_registry(). A row with one needs a non-null estimator, since that is the
        // function's name.
        if (row.fit != nullptr) {
            def_estimator(m, row);
        }
    }

    // No constructor is bound, so Python code gets its instances from method_registry() and cannot
    // make its own.
    py::class_<method_entry>(
        m, "method_info",
        docstring({"One row of the method registry: an estimation method and what depends on it.",
                   "", "Attributes", "----------", "method : estimation_method",
                   "    The tag a fit carries.", "tag : str", "    The tag's name.",
                   "estimator : str or None",
                   "    The module function that fits it; None for an estimate that only",
                   "    occurs as a start or a candidate.", "title : str",
                   "    Its name as a person reads it.", "filter : str",
                   "    The filter its residuals are judged by: 'classical', 'bip' or 'robust'.",
                   "loss : str",
                   "    The loss of its efficiency factor: 'none', 'optimal', 's_scale' or 'tau'.",
                   "robust : bool", "    Whether it resists outliers."})
            .c_str())
        .def_property_readonly("method", [](const method_entry& row) { return row.method; })
        .def_property_readonly("tag", [](const method_entry& row) { return row.tag; })
        .def_property_readonly("estimator",
                               [](const method_entry& row) { return optional_text(row.estimator); })
        .def_property_readonly("title", [](const method_entry& row) { return row.title; })
        .def_property_readonly("filter",
                               [](const method_entry& row) { return filter_name(row.filter); })
        .def_property_readonly("loss", [](const method_entry& row) { return loss_name(row.loss); })
        .def_property_readonly("robust", [](const method_entry& row) { return row.robust; })
        .def("__repr__",
             [](const method_entry& row) { return std::string("method_info(") + row.tag + ")"; });
    m.def(
        "method_registry",
        [] {
            py::list rows;
            for (const method_entry& row : method_registry()) {
                // The reference policy wraps the registry's own row without copying or owning it,
                // so the rows must outlive every Python object made here. The default policy would
                // copy each row.
                rows.append(py::cast(row, py::return_value_policy::reference));
            }
            return rows;
        },
        docstring({"Every estimation method, in the order of estimation_method.", "",
                   "The estimators (the rows with an estimator name) come in the order of",
                   "increasing robustness.", "", "Returns", "-------", "list of method_info"})
            .c_str());
}

}  // namespace quorvel::python
