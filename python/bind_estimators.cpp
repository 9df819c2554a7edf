#include <pybind11/pybind11.h>

#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/estimators.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

std::string estimator_doc(const char* first_line) {
    return docstring({first_line, "", "Parameters", "----------", "model : arma_model",
                      "    The ARMA model to fit.", "", "Returns", "-------", "arma_fit",
                      "    The fit result, including estimated parameters and diagnostics."});
}

// The solver runs without the interpreter lock, on a private copy of the model taken while the
// lock is held: another thread may reassign the model's fields meanwhile, and the fit must neither
// see that nor race with it. The fit then refers to the caller's model, which it keeps alive.
template <typename Estimator>
void def_estimator(py::module_& m, const char* name, Estimator estimator, const char* first_line) {
    m.def(
        name,
        [estimator](const model_reference<argument::model>& model) {
            const arma_model pinned = *model.value;
            arma_fit fit = [&] {
                py::gil_scoped_release unlocked;
                return estimator(pinned);
            }();
            fit.model = model.value;
            return fit;
        },
        py::arg("model"), estimator_doc(first_line).c_str(), py::keep_alive<0, 1>());
}

}  // namespace

void bind_estimators(py::module_& m) {
    def_estimator(m, "ols", &estimators::ols,
                  "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator.");
    def_estimator(m, "mle", &estimators::mle,
                  "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE).");
    def_estimator(m, "ftau", &estimators::ftau,
                  "Fit an ARMA(p, q) process using the filtered tau estimator.");
    def_estimator(m, "s", &estimators::s, "Fit an ARMA(p, q) process using the S estimator.");
    def_estimator(m, "mm", &estimators::mm, "Fit an ARMA(p, q) process using the MM estimator.");
    def_estimator(m, "bip_mm", &estimators::bip_mm,
                  "Fit an ARMA(p, q) process using the BIP-MM estimator.");
}

}  // namespace quorvel::python
