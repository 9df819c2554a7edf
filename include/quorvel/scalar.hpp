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

}  // namespace quorvel
