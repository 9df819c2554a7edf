// Missing values.
//
// A missing observation is a NaN in the series; infinities are never data. Every filter carries
// its prediction forward at a missing time, as it does for an observation it rejects, and leaves
// a residual of exactly 0 there so that the MA sums see no innovation. That residual is not an
// observation: criteria, scales and their divisors take the observed residuals only
// (observed_entries), and the diagnostics report NaN in its place.
//
// A complete series takes none of the branches that handle gaps, so its results do not change by
// a bit.
#pragma once

#include <cmath>

#include "quorvel/types.hpp"

namespace quorvel {

inline bool is_missing(double y) {
    return std::isnan(y);
}

inline bool has_missing(const Vector& y) {
    return y.array().isNaN().any();
}

inline int observed_count(const Vector& y) {
    return static_cast<int>(y.size() - y.array().isNaN().count());
}

// The entries of v at the times where y is observed, in order; v has the length of y.
template <typename T>
vector_t<T> observed_entries(const vector_t<T>& v, const Vector& y) {
    vector_t<T> out(observed_count(y));
    Eigen::Index k = 0;
    for (Eigen::Index t = 0; t < y.size(); ++t) {
        if (!is_missing(y[t])) {
            out[k++] = v[t];
        }
    }
    return out;
}

// The observed values of y.
inline Vector observed_values(const Vector& y) {
    return observed_entries<double>(y, y);
}

// y with each gap filled by the straight line between the observed values around it, and leading
// and trailing gaps by the nearest observed value: the starting estimate's view of the series.
// Requires at least one observed value.
Vector interpolated(const Vector& y);

}  // namespace quorvel
