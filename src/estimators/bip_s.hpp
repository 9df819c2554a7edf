// BIP-S estimate: minimises the M-scale (b = 1.625, the S estimator's rho) of the BIP filter's
// residuals, the filter run at the series scale divided by the BIP innovation factor of the
// stationary (phi, theta). It occurs only as the first stage of BIP-MM.
//
// In the ARMA form the filter is the bounded-innovation-propagation recursion of the ARMA model;
// in levels it is the recursion in levels, where a chain of rejections each predicted from the
// last replacement ends after a few (filters/bip.hpp).
#pragma once

#include <vector>

#include "estimators/frame.hpp"
#include "quorvel/types.hpp"

namespace quorvel::bip_s {

// The BIP residuals of the series at the filter scale sigma.
template <typename T>
vector_t<T> residuals(const criterion_series& series, const vector_t<T>& phi,
                      const vector_t<T>& theta, const deterministic<T>& mean, const T& sigma);

struct cost {
    criterion_series series;
    double series_scale = 1.0;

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

// The BIP-S fit of `series` (standardised levels) from each of the starts, the one with the
// smallest scale.
standard_fit stage(const problem& pb, const criterion_series& series,
                   const std::vector<sarima_params>& starts, const estimation_result& start_result);

}  // namespace quorvel::bip_s
