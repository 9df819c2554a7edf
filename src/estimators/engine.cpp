// Every fit goes through the method registry to one estimator of the frame (frame.hpp); an ARMA
// model is fitted as the stationary ARIMA(p, 0, q) with a mean that it is.
#include <stdexcept>
#include <string>

#include "estimators/bip_mm.hpp"
#include "estimators/ftau.hpp"
#include "estimators/mle.hpp"
#include "estimators/mm.hpp"
#include "estimators/ols.hpp"
#include "estimators/s.hpp"
#include "quorvel/diagnostics/likelihood.hpp"
#include "quorvel/estimators.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

namespace {

arma_params arma_params_of(const sarima_params& params) {
    return {params.phi, params.theta, params.mu};
}

// Only phi, theta and mu are carried over: the seasonal and regression parts have no place in an
// ARMA fit. Both results are passed on unchanged.
arma_fit as_arma_fit(const arma_model& model, const sarima_fit& fit) {
    // Stays empty when the fit records no initial parameters, so the ARMA fit reports none either.
    std::optional<arma_params> initial_params;
    if (fit.initial_params) {
        initial_params = arma_params_of(*fit.initial_params);
    }
    return arma_fit(model, arma_params_of(fit.params), fit.result, initial_params,
                    fit.initial_result);
}

}  // namespace

namespace estimators {

// A name before :: is looked up among namespaces, classes and enumerations only, so ols::fit finds
// the namespace although this function has the same name. The functions below rely on the same
// rule.
sarima_fit ols(const sarima_model& model) {
    return ols::fit(problem(model));
}
sarima_fit mle(const sarima_model& model) {
    return mle::fit(problem(model));
}
sarima_fit ftau(const sarima_model& model) {
    return ftau::fit(problem(model));
}
sarima_fit s(const sarima_model& model) {
    return s::fit(problem(model));
}
sarima_fit mm(const sarima_model& model) {
    return mm::fit(problem(model));
}
sarima_fit bip_mm(const sarima_model& model) {
    return bip_mm::fit(problem(model));
}

// The ARMA overloads only choose a method; fit_arma converts the model on the way in and the fit
// on the way out.
arma_fit ols(const arma_model& model) {
    return fit_arma(model, estimation_method::ols);
}
arma_fit mle(const arma_model& model) {
    return fit_arma(model, estimation_method::mle);
}
arma_fit ftau(const arma_model& model) {
    return fit_arma(model, estimation_method::ftau);
}
arma_fit s(const arma_model& model) {
    return fit_arma(model, estimation_method::s);
}
arma_fit mm(const arma_model& model) {
    return fit_arma(model, estimation_method::mm);
}
arma_fit bip_mm(const arma_model& model) {
    return fit_arma(model, estimation_method::bmm);
}

}  // namespace estimators

// A registry row may have no fit function. Asking for such a method throws here, before the null
// pointer would be called.
sarima_fit fit_model(const sarima_model& model, estimation_method method) {
    const method_entry& row = method_info(method);
    if (row.fit == nullptr) {
        throw std::invalid_argument(std::string(row.title) + " is not an estimator of its own");
    }
    return row.fit(model);
}

// The returned fit is built on the caller's model, not on the SARIMA model made from it for the
// solver.
arma_fit fit_arma(const arma_model& model, estimation_method method) {
    return as_arma_fit(model, fit_model(sarima_model(model), method));
}

sarima_fit fit_sarima(const sarima_model& model, const std::string& method) {
    const method_entry* row = estimator_named(method);
    if (row == nullptr) {
        throw std::invalid_argument(
            "method must be one of 'ols', 'mle', 'ftau', 's', 'mm', 'bip_mm', "
            "got '" +
            method + "'");
    }
    return row->fit(model);
}

// The likelihood is that of the differenced series, as an ARMA model in the multiplied-out
// polynomials.
double sarima_log_likelihood(const sarima_model& model, const sarima_params& params) {
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    // With regressors, the likelihood of the differences less the regression's.
    const Vector w = model.regressors.cols() > 0
                         ? difference(model.y - model.regressors * params.beta, model.orders)
                         : model.differenced;
    // The orders are the lengths of the expanded polynomials, not p and q: p = P = 1 at season 12
    // gives (1 - phi B)(1 - Phi B^12), which reaches lag 13.
    const arma_model differenced(w, static_cast<int>(ar.size()), static_cast<int>(ma.size()));
    // A mean left in params is ignored when the model has none.
    return log_likelihood(differenced, arma_params{ar, ma, model.include_mean ? params.mu : 0.0});
}

}  // namespace quorvel
