/*
 * Fits one ARMA specification with one estimator to a whole sequence of series in a single call
 * from Python, and returns the results as columns with one row per series. The arguments are
 * checked and the series copied under the interpreter lock; the fits then run one after another
 * without it, each writing its own row of the shared columns. The lock is taken again before the
 * columns become Python objects. A bad argument refuses the whole call, while a std::exception
 * from one fit is recorded in that series' row and the loop goes on.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/diagnostics.hpp"
#include "quorvel/estimators.hpp"
#include "quorvel/registry.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

// Looks the name up in the registry, where a null row means an unknown name. The error message is
// put together only on that path, so it follows the registry without a second list to maintain.
estimation_method estimator_called(const std::string& name) {
    if (const method_entry* row = estimator_named(name)) {
        return row->method;
    }
    std::string known;
    for (const method_entry& row : method_registry()) {
        // Rows without a fit function are left out, since they cannot be asked for as estimators.
        if (row.fit != nullptr) {
            known += std::string(known.empty() ? "" : ", ") + "'" + row.estimator + "'";
        }
    }
    throw py::value_error("estimator must be one of " + known + ", got '" + name + "'");
}

// What a row of a panel reports about one series, in columns, so that the caller builds its table
// from whole arrays. A series whose fit threw keeps NaN estimates and its message.
struct panel_columns {
    // Every row starts out as a failed one: NaN, not converged, no outliers. The entries of
    // methods start value-initialised and mean nothing until fit_one has reached its last line, so
    // fit_panel reads them only where the error is empty.
    panel_columns(Eigen::Index count, int p, int q)
        : phi(Matrix::Constant(count, p, nan)),
          theta(Matrix::Constant(count, q, nan)),
          mu(Vector::Constant(count, nan)),
          scale(Vector::Constant(count, nan)),
          llf(Vector::Constant(count, nan)),
          converged(count, false),
          n_outliers(count, 0),
          methods(count),
          errors(count) {}

    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    // Row-major, so that the numpy array made from it is C-ordered with one series per contiguous
    // row.
    Matrix phi;
    Matrix theta;
    Vector mu;
    Vector scale;
    Vector llf;
    // Packed bits, so there is no plain bool array to hand to numpy and fit_panel copies the flags
    // one by one. Neighbouring rows share a byte, so rows could not be written from several
    // threads as they stand.
    std::vector<bool> converged;
    std::vector<std::int64_t> n_outliers;
    std::vector<estimation_method> methods;
    std::vector<std::string> errors;  // empty where the fit succeeded
};

// The same steps, in the same order, as fitting one series through the module and reading its
// trusted filter, so that every number equals what that path gives.
void fit_one(const Vector& y, int p, int q, estimation_method estimator, double threshold,
             Eigen::Index row, panel_columns& out) {
    const arma_model model(y, p, q);
    const arma_fit fit = fit_arma(model, estimator);
    // The filter is chosen by the method the fit returned, not by the estimator that was asked
    // for. A throw from the model, the fit or the filter comes before the first write, so the row
    // then still holds its defaults.
    const filtered_series filtered =
        filter_residuals(model, fit.params, fit.result.method, threshold);
    out.phi.row(row) = fit.params.phi.transpose();
    out.theta.row(row) = fit.params.theta.transpose();
    out.mu(row) = fit.params.mu;
    out.scale(row) = filtered.scale;
    out.llf(row) = log_likelihood(model, fit.params);
    out.converged[row] = fit.result.convergence;
    out.n_outliers[row] = filtered.outliers.count();
    out.methods[row] = fit.result.method;
}

// Checks the cheap scalar arguments first, then copies the series, then compares the orders with
// their lengths, so that no column is allocated for a call that is going to be refused.
py::dict fit_panel(const py::sequence& series, whole_number<argument::p> p,
                   whole_number<argument::q> q, const std::string& estimator_name,
                   real_number<argument::threshold> threshold) {
    const estimation_method estimator = estimator_called(estimator_name);
    if (p.value < 0 || q.value < 0) {
        throw py::value_error("the orders p and q must be non-negative, got p = " +
                              std::to_string(p.value) + ", q = " + std::to_string(q.value));
    }
    // Written as a negated conjunction so that NaN is refused along with infinities, zero and
    // negative values.
    if (!(std::isfinite(threshold.value) && threshold.value > 0.0)) {
        throw py::value_error("threshold must be a positive, finite number of scales, got " +
                              std::to_string(threshold.value));
    }
    // The values are copied while the lock is held: no other thread can then change a series
    // while it is being fitted, and no Python object is touched without the lock.
    std::vector<Vector> ys;
    ys.reserve(series.size());
    for (std::size_t k = 0; k < series.size(); ++k) {
        // The index goes into the name, so an error in the third series speaks of series[2].
        const std::string name = "series[" + std::to_string(k) + "]";
        ys.push_back(convert<Vector>(series[k], name.c_str()));
    }
    // The coefficient columns hold p and q numbers per series: orders beyond every series, which
    // no fit could take, would only ask for memory on their account.
    Eigen::Index longest = 0;
    for (const Vector& y : ys) {
        longest = std::max(longest, y.size());
    }
    // The sum is taken in 64 bits, as two large int orders could overflow. With a longest series
    // of 100, p = 60 and q = 40 are refused and p = 60 and q = 39 pass. An empty sequence skips
    // the test and gives columns with no rows; without that exception its longest length of 0
    // would refuse every order.
    if (!ys.empty() && std::int64_t{p.value} + q.value >= longest) {
        throw py::value_error(
            "the orders are too large for every series: p + q must be below the "
            "length of the longest series, " +
            std::to_string(longest) + ", got p = " + std::to_string(p.value) +
            ", q = " + std::to_string(q.value));
    }
    const auto count = static_cast<Eigen::Index>(ys.size());
    panel_columns out(count, p.value, q.value);
    {
        // The block bounds the time without the lock: it is taken back at the closing brace,
        // before the lists below are made. Nothing inside may create or touch a Python object.
        py::gil_scoped_release unlocked;
        for (Eigen::Index row = 0; row < count; ++row) {
            try {
                fit_one(ys[row], p.value, q.value, estimator, threshold.value, row, out);
            } catch (const std::exception& error) {
                out.errors[row] = error.what();
            }
        }
    }
    py::list methods(count);
    py::list errors(count);
    for (Eigen::Index row = 0; row < count; ++row) {
        // An empty message is the mark of success, so exactly one of method and error is None in
        // each row.
        const bool failed = !out.errors[row].empty();
        methods[row] = failed ? py::none() : py::cast(out.methods[row]);
        errors[row] = failed ? py::cast(out.errors[row]) : py::none();
    }
    // A failed series shows False and 0 here, the same as a fit that did not converge and flagged
    // nothing; the error column is what tells them apart.
    py::array_t<bool> converged(count);
    py::array_t<std::int64_t> n_outliers(count);
    for (Eigen::Index row = 0; row < count; ++row) {
        converged.mutable_at(row) = out.converged[row];
        n_outliers.mutable_at(row) = out.n_outliers[row];
    }
    py::dict result;
    result["method"] = methods;
    // Moving hands the matrix to an object that the numpy array keeps alive, so the numbers are
    // not copied again. The members of out are spent after this.
    result["phi"] = py::cast(std::move(out.phi));
    result["theta"] = py::cast(std::move(out.theta));
    result["mu"] = py::cast(std::move(out.mu));
    result["scale"] = py::cast(std::move(out.scale));
    result["llf"] = py::cast(std::move(out.llf));
    result["converged"] = converged;
    result["n_outliers"] = n_outliers;
    result["error"] = errors;
    return result;
}

}  // namespace

void bind_panel(py::module_& m) {
    // The docstring is a temporary that lives to the end of this statement, which is enough
    // because pybind11 keeps its own copy of the text.
    m.def("fit_panel", &fit_panel, py::arg("series"), py::arg("p"), py::arg("q"),
          py::arg("estimator"), py::arg("threshold") = 3.0,
          docstring({"Fit ARMA(p, q) models to many series, without the interpreter lock.",
                     "",
                     "Each series is fitted as arma_model(y, p, q) handed to the named estimator,",
                     "its trusted filter run at the estimates (filter_residuals) and its",
                     "log_likelihood computed there: every number is exactly that of this path.",
                     "A series that cannot be fitted does not stop the others: its estimates are",
                     "NaN and its error holds the message.",
                     "",
                     "Parameters",
                     "----------",
                     "series : sequence of numpy.ndarray",
                     "    The series, each a one-dimensional array of real numbers.",
                     "p, q : int",
                     "    The AR and MA orders: non-negative, p + q below the length of the",
                     "    longest series.",
                     "estimator : str",
                     "    'ols', 'mle', 'ftau', 's', 'mm' or 'bip_mm'.",
                     "threshold : float",
                     "    Residuals beyond this many scales are outliers (positive).",
                     "",
                     "Returns",
                     "-------",
                     "dict",
                     "    method (list of the estimation_method each fit returned, None where it",
                     "    failed); phi (k x p), theta (k x q), mu and scale (the trusted filter's",
                     "    innovation scale) and llf (log_likelihood at the estimates), float",
                     "    arrays; converged (bool array); n_outliers (int64 array); error (list",
                     "    of the message where a fit failed, else None)."})
              .c_str());
}

}  // namespace quorvel::python
