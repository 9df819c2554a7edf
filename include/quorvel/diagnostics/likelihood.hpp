// Gaussian log-likelihood of a parameter set, for comparing fits of any method.
//
// With the innovation variance concentrated out, the MLE criterion is L = n ln S + sum_t ln F_t
// (estimators/mle.hpp), maximised by sigma^2 = S / n. Substituting that value into
//     -1/2 (n ln 2 pi + n ln sigma^2 + sum_t ln F_t + S / sigma^2)
// gives llf = -(L + n (1 + ln 2 pi - ln n)) / 2.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

// Throws std::invalid_argument when the parameter lengths do not match the model.
double log_likelihood(const arma_model& model, const arma_params& params);

}  // namespace quorvel
