// BIP-MM estimator: runs two robust two-stage procedures side by side and returns the better one.
//
//   1. S estimate (classical residuals), then BIP-S estimate (BIP residuals), each from its own
//      Hannan-Rissanen start;
//   2. a common fixed scale, the smaller of the two final scales (fmin: if exactly one is NaN, the
//      other);
//   3. the MM refinement of the S fit and the BIP-MM refinement of the BIP-S fit, both at that
//      scale. The BIP-MM objective is the MM objective on BIP residuals filtered with that same
//      fixed scale: sum_t rho_optimal(u_t / scale) / (n - p).
//
// Both final costs are means of the same bounded rho at the same scale with the same divisor, so
// they compare directly: the refinement with the smaller cost is returned, the BIP-MM one on a tie.
// A candidate whose cost is not a number failed; the other one is returned, and when both failed
// the BIP-MM one. The result therefore has method mm (with the S fit as initial values) or bmm
// (with the BIP-S fit as initial values).
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

namespace bmm {
struct cost {
    arma_model model;
    double scale;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};
}  // namespace bmm

namespace estimators {

arma_fit bip_mm(const arma_model& model);

// The refinement bip_mm returns (see the note above).
const arma_fit& better_refinement(const arma_fit& mm_candidate, const arma_fit& bmm_candidate);

}  // namespace estimators

}  // namespace quorvel
