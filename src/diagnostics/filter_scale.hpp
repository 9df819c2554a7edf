// The innovation scale a robust filter reports, and the outlier bound it implies.
//
// A robust filter's residuals depend on the scale it runs at (it cleans what lies beyond a
// multiple of it), and the scale is measured on those same residuals: the Gaussian-consistent
// bisquare M-scale (c = 1.547645, b = 0.5) of the observed residuals after the filter's start-up.
// The reported scale is the fixed point of scale -> M-scale(filter run at that scale), which a
// few passes reach; the bound on the passes only guards against a cycle. Every trusted filter,
// of a stationary model or one in levels, measures its scale this one way.
#pragma once

#include <cmath>
#include <limits>

#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/types.hpp"

namespace quorvel::filter_scale {

inline constexpr int max_passes = 50;
inline constexpr double tolerance = 1e-9;

// The residuals after the start-up at the times y is observed.
inline Vector observed_after(const Vector& residuals, const Vector& y, int start) {
    const Eigen::Index tail = residuals.size() - start;
    if (!has_missing(y)) {
        return residuals.tail(tail);
    }
    return observed_entries<double>(residuals.tail(tail), y.tail(tail));
}

// The M-scale of the observed residuals after the start-up; 0 if there are none.
inline double consistent(const Vector& residuals, const Vector& y, int start) {
    if (start >= residuals.size()) {
        return 0.0;
    }
    const Vector used = observed_after(residuals, y, start);
    return used.size() > 0 ? m_scale<double>(used, 0.5, base::rho) : 0.0;
}

// The fixed point of scale -> consistent(run(scale)), from `scale`. A scale of 0 or one that is
// not finite stays as it is: the filter is undefined there.
template <typename Run>
double self_consistent(Run run, double scale, const Vector& y, int start) {
    for (int pass = 0; pass < max_passes && scale > 0.0 && std::isfinite(scale); ++pass) {
        const double next = consistent(run(scale), y, start);
        const double change = std::abs(next - scale);
        scale = next;
        if (!(change > tolerance * scale)) {
            break;
        }
    }
    return scale;
}

// threshold * scale; an outlier bound of 0 or NaN would flag every point, so such a scale flags
// nothing instead.
inline double usable_bound(double scale, double threshold) {
    return scale > 0.0 && std::isfinite(scale) ? threshold * scale
                                               : std::numeric_limits<double>::infinity();
}

}  // namespace quorvel::filter_scale
