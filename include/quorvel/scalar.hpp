// The two scalar types every cost functor is evaluated with.
//
// Cost functors are differentiated by the solver with dual numbers carrying four derivative slots
// (`jet`). Everything a functor evaluates is one template over the scalar type, instantiated for
// `double` and for `jet`. Branches on a jet compare its value part only, and constants enter with
// zero derivative slots.
#pragma once

#include <ceres/jet.h>

namespace quorvel {

using jet = ceres::Jet<double, 4>;

inline double value_of(double x) {
    return x;
}
inline double value_of(const jet& x) {
    return x.a;
}

// x^k for a fixed integer k >= 0, by repeated squaring. The robust losses are polynomials
// evaluated once per residual in every M-scale pass; libm's pow with an integer-valued exponent
// costs many times a handful of products and agrees with them to the last few bits. For a jet the
// products carry the derivative k x^(k-1) x' by the product rule.
template <int k, typename T>
T ipow(const T& x) {
    static_assert(k >= 0, "ipow takes a non-negative exponent");
    if constexpr (k == 0) {
        return T(1.0);
    } else if constexpr (k == 1) {
        return x;
    } else if constexpr (k % 2 == 0) {
        const T half = ipow<k / 2>(x);
        return half * half;
    } else {
        return x * ipow<k - 1>(x);
    }
}

}  // namespace quorvel
