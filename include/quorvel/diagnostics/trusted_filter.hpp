// The residuals a fit is judged by, from the filter its estimator trusts.
//
// Each estimator minimises a criterion built on one filter, and only that filter's residuals show
// what the estimator saw; the method registry names it (registry.hpp): the BIP filter for BIP-S and
// for the BIP candidate of BIP-MM, the robust Kalman-type filter for the filtered tau estimator,
// the classical recursion for OLS, MLE, S and MM (and the Hannan-Rissanen start). For the robust
// methods the classical recursion and the BIP filter run in the form that cleans as it goes and
// lets go after a real move (filters/anchored.hpp), so that a flagged outlier does not spread into
// the residuals after it, and neither does a large innovation that the series follows. OLS and MLE
// take every observation at face value, as their fit did: their residuals are the plain recursion's
// and the filter carries the observations forward, but a flagged observation still gets the
// prediction as its cleaned value.
//
// Standardisation and the innovation scale:
//   - classical, robust methods: sigma = bisquare M-scale (c = 1.547645, b = 0.5, consistent at the
//     normal) of the residuals after the start-up, iterated to a fixed point because the cleaning
//     recursion depends on it; each residual is divided by sigma.
//   - classical, OLS, MLE and Hannan-Rissanen: sigma = root mean square of the plain classical
//     residuals after the start-up, the conditional Gaussian ML innovation standard deviation.
//   - BIP: the filter runs at sigma, and sigma is the same M-scale of its residuals, iterated to a
//     fixed point.
//   - robust filter: z_t = e_t / s_t is standardised by the M-scale of the z after the start-up, so
//     point t has scale s_t times that; the innovation scale is the M-scale of the errors e_t.
//     A series whose robust scale is 0 leaves this filter undefined (0 / 0 at every step); the
//     robust classical recursion stands in for it.
// An observation is flagged when its standardised residual exceeds the threshold in absolute value.
// Start-up residuals (the first r of the recursions, the first of the robust filter) are 0, carry
// scale sigma and are never flagged.
#pragma once

#include <Eigen/Core>
#include <string>

#include "quorvel/registry.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

struct filtered_series {
    filter_kind filter = filter_kind::classical;
    Vector residuals;  // one-step prediction errors y_t - prediction_t, length n
    Vector carried;    // the values the filter carries forward as the past of the series
    Vector cleaned;    // the estimate of the clean value: carried, or the prediction at an
                       // outlier of OLS or MLE
    Vector scales;     // the scale of each residual, length n
    Eigen::Array<bool, Eigen::Dynamic, 1> outliers;  // |residual / scale| > threshold
    double scale = 0.0;                              // innovation scale
    int start = 0;  // residuals before this index are the filter's start-up, not predictions
};

// Throws std::invalid_argument when the parameter lengths do not match the model, the model is
// invalid or the threshold is not positive. A scale of 0 (a perfect fit) flags nothing.
filtered_series filter_residuals(const arma_model& model, const arma_params& params,
                                 estimation_method method, double threshold);

}  // namespace quorvel
