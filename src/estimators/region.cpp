#include "estimators/region.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel/roots.hpp"

namespace quorvel {

namespace {

constexpr double largest_inverse_root = 0.99;

}  // namespace

Vector pull_into_region(const Vector& a) {
    if (!a.allFinite()) {
        return Vector::Zero(a.size());
    }
    // Without a non-zero coefficient the polynomial is 1 and has no root to move.
    if ((a.array() == 0.0).all()) {
        return a;
    }
    const double smallest = smallest_root_modulus(a, -1.0);
    if (!std::isfinite(smallest)) {
        return Vector::Zero(a.size());
    }
    if (smallest * largest_inverse_root >= 1.0) {
        return a;
    }
    const double c = smallest * largest_inverse_root;
    Vector pulled = a;
    double power = 1.0;
    for (Eigen::Index j = 0; j < a.size(); ++j) {
        power *= c;
        pulled[j] *= power;
    }
    return pulled;
}

Vector region_coordinates(const Vector& a) {
    Vector current = pull_into_region(a);
    const Eigen::Index k = current.size();
    Vector x(k);
    Vector previous(k);
    for (Eigen::Index j = k - 1; j >= 0; --j) {
        // Rounding can put a partial autocorrelation of a point on the edge at +-1; the start only
        // has to be finite.
        const double r = std::clamp(current[j], -1.0 + 1e-12, 1.0 - 1e-12);
        x[j] = std::atanh(r);
        previous.head(j) = current.head(j);
        for (Eigen::Index i = 0; i < j; ++i) {
            current[i] = (previous[i] + r * previous[j - 1 - i]) / (1.0 - r * r);
        }
    }
    return x;
}

}  // namespace quorvel
