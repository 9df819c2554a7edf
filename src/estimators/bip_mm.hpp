// BIP-MM estimator: runs two robust two-stage procedures side by side and returns the better one.
//
//   1. S estimate (classical residuals), then BIP-S estimate (BIP residuals), each from its own
//      Hannan-Rissanen start;
//   2. a common fixed scale, the smaller of the two final scales (fmin: if exactly one is NaN, the
//      other);
//   3. the MM refinement of the S fit and the BIP-MM refinement of the BIP-S fit, both at that
//      scale. The BIP-MM objective is the MM objective on BIP residuals filtered with that same
//      fixed scale.
//
// Both final costs are means of the same bounded rho at the same scale with the same divisor, so
// they compare directly: the refinement with the smaller cost is returned, the BIP-MM one on a tie.
// A candidate whose cost is not a number failed; the other one is returned, and when both failed
// the BIP-MM one. The result therefore has method mm (with the S fit as initial values) or bmm
// (with the BIP-S fit as initial values).
//
// With differencing both candidates see the start-up levels the backward BIP filter keeps
// (judged_start_up), and the MM one also the outright rejections of the BIP-S fit replaced
// (outright_cleaned): on the raw levels each outlier spoils every difference it enters.
#pragma once

#include <optional>

#include "estimators/frame.hpp"
#include "quorvel/types.hpp"

namespace quorvel::bip_mm {

// Mean optimal rho of the BIP residuals at a fixed scale.
struct cost {
    criterion_series series;
    double scale;

    // The criterion at (phi, theta, mu, beta), beta the regressors' coefficients.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    const vector_t<T>& beta, T* residual) const;
    // Without regressors.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const {
        return (*this)(phi, theta, mu, vector_t<T>(), residual);
    }
};

// Whether the BIP-MM candidate (cost bmm_cost) is kept over the MM one (mm_cost): on a tie, and
// when the MM candidate failed (NaN), unless only the BIP-MM one failed.
bool bmm_kept(double mm_cost, double bmm_cost);

// The standardised levels with the start-up levels the backward filter rejects at `fit` replaced
// by their backcasts, each only where it lowers the BIP-S criterion at `fit`; nothing when it
// replaces none or the model is not differenced.
std::optional<Vector> judged_start_up(const problem& pb, const standard_fit& fit);

// The levels with every observation the BIP filter in levels rejects outright at `fit`
// (|u| > 3 sigma, where it carries its prediction) replaced by what it carries; the levels it
// only bends are kept, so that a clean series loses nothing. Without differencing the series as
// it is.
criterion_series outright_cleaned(const problem& pb, const standard_fit& fit,
                                  const criterion_series& series);

sarima_fit fit(const problem& pb);

}  // namespace quorvel::bip_mm
