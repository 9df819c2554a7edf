// The estimators: each fits the model it is given and returns an arma_fit. The method registry
// (registry.hpp) lists them with what depends on each; their cost functors, the solver frame, the
// region coordinates and the parameter map are the library's own (src/estimators).
#pragma once

#include "quorvel/types.hpp"

namespace quorvel::estimators {

arma_fit ols(const arma_model& model);
arma_fit mle(const arma_model& model);
arma_fit ftau(const arma_model& model);
arma_fit s(const arma_model& model);
arma_fit mm(const arma_model& model);
arma_fit bip_mm(const arma_model& model);

}  // namespace quorvel::estimators
