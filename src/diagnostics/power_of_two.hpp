// Squares of a series' values (variances, sums of squares, information) underflow below about
// 1e-154 and overflow above 1e154. Multiplying by a power of 2 is exact, so a computation whose
// result moves with the series' units runs on the series scaled by 2^-k, near 1, and its result is
// moved back: the same numbers wherever nothing under- or overflows, the right ones where it would.
#pragma once

#include <cmath>

#include "quorvel/types.hpp"

namespace quorvel::power_of_two {

// The binary exponent k of `scale` = m 2^k, 0.5 <= m < 1; 0 for a scale that is 0, negative or not
// finite, which no power of 2 mends.
inline int exponent_of(double scale) {
    int exponent = 0;
    if (scale > 0.0 && std::isfinite(scale)) {
        std::frexp(scale, &exponent);
    }
    return exponent;
}

// exponent_of(scale) when its squares are at risk (beyond 2^+-100), else 0: near scale 1 a
// computation keeps its very numbers.
inline int far_exponent_of(double scale) {
    const int exponent = exponent_of(scale);
    return std::abs(exponent) > 100 ? exponent : 0;
}

inline double times(double x, int exponent) {
    return std::ldexp(x, exponent);
}

inline Vector times(const Vector& v, int exponent) {
    return v.unaryExpr([exponent](double x) { return std::ldexp(x, exponent); });
}

// sqrt(sum of v_t^2 / count), its squares taken on v scaled by its largest magnitude when they
// would under- or overflow: one residual 1e200 times the others' size has a finite square there.
inline double root_mean_square(const Vector& v, double count) {
    if (v.size() == 0) {
        return 0.0;
    }
    const int exponent = far_exponent_of(v.cwiseAbs().maxCoeff());
    if (exponent == 0) {
        return std::sqrt(v.squaredNorm() / count);
    }
    return times(std::sqrt(times(v, -exponent).squaredNorm() / count), exponent);
}

}  // namespace quorvel::power_of_two
