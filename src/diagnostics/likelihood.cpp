#include "quorvel/diagnostics/likelihood.hpp"

#include <cmath>

#include "estimators/frame.hpp"
#include "estimators/mle.hpp"
#include "estimators/signed_criterion.hpp"

namespace quorvel {

double log_likelihood(const arma_model& model, const arma_params& params) {
    validate_model(model);
    validate_param_lengths(model, params, "the parameters");
    const double criterion = evaluate_criterion(mle::cost(model), params);
    const double n = static_cast<double>(model.n);
    return -(criterion + n * (1.0 + std::log(2.0 * M_PI) - std::log(n))) / 2.0;
}

}  // namespace quorvel
