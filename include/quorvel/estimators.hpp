// The estimators: each fits a model of any orders, ARIMA(p, d, q)(P, D, Q)s (sarima.hpp), through
// one frame; an ARMA(p, q) model is the stationary ARIMA(p, 0, q) with a mean, and its overloads
// return the fit in ARMA form. The method registry (registry.hpp) lists them with what depends on
// each; their cost functors, the solver frame, the region coordinates and the parameter map are
// the library's own (src/estimators).
//
//     quorvel::sarima_model model(y, orders);  // the airline model: orders.d = 1, ...
//     quorvel::sarima_fit fit = quorvel::fit_model(model, quorvel::estimation_method::bmm);
#pragma once

#include "quorvel/sarima.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

namespace estimators {

sarima_fit ols(const sarima_model& model);
sarima_fit mle(const sarima_model& model);
sarima_fit ftau(const sarima_model& model);
sarima_fit s(const sarima_model& model);
sarima_fit mm(const sarima_model& model);
sarima_fit bip_mm(const sarima_model& model);

arma_fit ols(const arma_model& model);
arma_fit mle(const arma_model& model);
arma_fit ftau(const arma_model& model);
arma_fit s(const arma_model& model);
arma_fit mm(const arma_model& model);
arma_fit bip_mm(const arma_model& model);

}  // namespace estimators

// The fit of the registry's estimator for `method`; std::invalid_argument for a method that only
// occurs as a start or a candidate (Hannan-Rissanen, BIP-S).
sarima_fit fit_model(const sarima_model& model, estimation_method method);

// The same for an ARMA model, in ARMA form; the fit refers to `model`, which must outlive it.
arma_fit fit_arma(const arma_model& model, estimation_method method);

}  // namespace quorvel
