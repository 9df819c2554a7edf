// The criteria of the seasonal and integrated models (quorvel/sarima.hpp), as functors of the
// expanded stationary parameters (phi, theta, mu) that the parameter map hands out.
//
// Every criterion that runs in levels first forms the integrated AR coefficients and the
// recursion constant c = mu (1 - sum phi), then runs the same filter as its ARMA counterpart on
// the levels. Its residuals before the filter's start (the longer of the integrated AR and the MA
// polynomial) are the recursion's start-up zeros, and the criteria leave them out: with a long
// seasonal polynomial they would otherwise be a sizeable share of the sample.
#pragma once

#include <Eigen/Core>

#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/sarima.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel::sarima {

// A series in levels and what its recursions need.
struct level_series {
    Vector y;
    Vector delta;  // differencing_coefficients of the orders
    int start;     // the first residual of a recursion in levels
    bool gaps;     // whether y has missing levels

    level_series(const Vector& y, const model_orders& orders, int start);

    template <typename T>
    vector_t<T> integrated(const vector_t<T>& phi) const {
        return integrated_coefficients<T>(phi, delta);
    }
    // Residuals from the start on, at the observed levels only: a missing level has no residual.
    template <typename T>
    vector_t<T> after_start(const vector_t<T>& residuals) const {
        const Eigen::Index count = residuals.size() - start;
        if (!gaps) {
            return residuals.tail(count);
        }
        return observed_entries<T>(residuals.tail(count), y.tail(count));
    }
};

template <typename T>
T recursion_constant(const vector_t<T>& phi, const T& mu) {
    return phi.size() == 0 ? mu : (1.0 - phi.sum()) * mu;
}

// Mean square of the classical residuals. The solver squares its residual again: a plain sum,
// of order n, gave its first step a slope of order n^2, and the line search ended far short of
// the minimum with a change small enough to stop at.
struct ols_cost {
    level_series series;
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

// M-scale (b = 1.625, the S estimator's rho) of the classical residuals.
struct s_cost {
    level_series series;
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

// Mean optimal rho of the classical residuals at a fixed scale.
struct mm_cost {
    level_series series;
    double scale;
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

// M-scale of the BIP residuals in levels (bip_level_residuals: a chain of rejections each
// predicted from the last replacement ends after a few), the filter at the series scale divided
// by the BIP innovation factor of the stationary (phi, theta).
struct bip_s_cost {
    level_series series;
    double series_scale;
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

// Mean optimal rho of the BIP residuals at a fixed scale.
struct bmm_cost {
    level_series series;
    double scale;
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

// The filtered tau criterion L = sum_t ln s_t^2 + N ln T(z) (estimators/ftau.hpp) of the robust
// Kalman-type filter run in levels. The filter's state is that of the stationary ARMA model of w;
// at each step it observes w*_t = y_t - sum_j delta_j x_{t-j}, the difference formed from the
// cleaned past levels x, and the level it carries forward is the cleaned difference plus that
// same sum: y_t itself while |z_t| <= 1.55, pulled towards its prediction beyond. Without
// differencing this is the filter on y. `data` is made from the standardised w, N = n - d - s D.
struct ftau_levels_cost {
    level_series series;
    robust_filter_data data;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

}  // namespace quorvel::sarima
