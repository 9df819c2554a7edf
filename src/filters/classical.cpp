/*
 * Computes the one-step residuals of an ARMA recursion, for plain doubles and for jets, which
 * carry derivatives in the parameters. The entry that takes a mean turns it into the recursion's
 * constant and passes a gap-free series to the entry that takes the constant. With gaps it runs
 * its own recursion, because the two entries fill missing start-up values differently. Each
 * residual needs the earlier ones, so time runs forwards, and the first max(p, q) residuals stay
 * 0.
 */
#include "quorvel/filters/classical.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

namespace {

// The recursion over a series with gaps: a missing value is carried as its prediction (the mean
// in the start-up) and its residual is 0.
template <typename T>
vector_t<T> residuals_through_gaps(const arma_model& model, const vector_t<T>& phi,
                                   const vector_t<T>& theta, const deterministic<T>& mean) {
    const int n = model.n;
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    // Capped at n so that the start-up loop stays inside a series shorter than the lags; the main
    // loop then does not run and the residuals are all 0.
    const int r = std::min(std::max(p, q), n);
    vector_t<T> e = vector_t<T>::Constant(n, T(0.0));
    vector_t<T> x(n);
    for (int t = 0; t < r; ++t) {
        x[t] = is_missing(model.y[t]) ? mean[t] : T(model.y[t]);
    }
    vector_t<T> shift;
    const deterministic<T> c = constant_form(mean, phi, phi, shift);
    for (int t = r; t < n; ++t) {
        const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return x[t - j]; });
        const T ma = lag_sum<T>(theta, q, [&](Eigen::Index j) { return e[t - j]; });
        if (is_missing(model.y[t])) {
            // e[t] keeps its 0, so the gap adds nothing to later MA sums. With phi = 0.5, theta =
            // 0.2, c = 1, x[t-1] = 4 and e[t-1] = 1, the carried value is 1 + 2 + 0.2 = 3.2; an
            // observed 3 next then has the residual 3 - 1 - 1.6 - 0 = 0.4.
            x[t] = (c[t] + ar) + ma;
        } else {
            x[t] = T(model.y[t]);
            e[t] = ((model.y[t] - c[t]) - ar) - ma;
        }
    }
    return e;
}

}  // namespace

template <typename T>
vector_t<T> classical_residuals(const arma_model& model, const vector_t<T>& phi,
                                const vector_t<T>& theta, const deterministic_arg<T>& mean) {
    // Tested before the mean becomes a constant: the other entry would start from interpolated
    // values instead of the mean.
    if (has_missing(model.y)) {
        return residuals_through_gaps<T>(model, phi, theta, mean);
    }
    vector_t<T> shift;
    return classical_residuals_with_constant<T>(model.y, phi, theta,
                                                constant_form(mean, phi, phi, shift));
}

template <typename T>
vector_t<T> classical_residuals_with_constant(const Vector& y_in, const vector_t<T>& phi,
                                              const vector_t<T>& theta,
                                              const deterministic_arg<T>& c) {
    const int n = static_cast<int>(y_in.size());
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    const int r = std::max(p, q);
    vector_t<T> e = vector_t<T>::Constant(n, T(0.0));
    // No time point has all its lags, so the zeros are the answer.
    if (r >= n) {
        return e;
    }
    if (has_missing(y_in)) {
        // A missing level is carried as its prediction, with no innovation; the start-up has no
        // prediction, and its gaps take the straight line between their observed neighbours.
        const Vector filled = interpolated(y_in);
        // Held as T because a carried prediction depends on the parameters, and its derivatives
        // must reach the later residuals.
        vector_t<T> x(n);
        for (int t = 0; t < r; ++t) {
            x[t] = T(filled[t]);
        }
        for (int t = r; t < n; ++t) {
            const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return x[t - j]; });
            const T ma = lag_sum<T>(theta, q, [&](Eigen::Index j) { return e[t - j]; });
            if (is_missing(y_in[t])) {
                x[t] = (c[t] + ar) + ma;
            } else {
                x[t] = T(y_in[t]);
                e[t] = ((y_in[t] - c[t]) - ar) - ma;
            }
        }
        return e;
    }
    const double* y = y_in.data();
    with_terms(c, [&](const auto& c_at) {
        // Starting at r = max(p, q) keeps every lag index at 0 or above.
        for (int t = r; t < n; ++t) {
            const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return y[t - j]; });
            const T ma = lag_sum<T>(theta, q, [&](Eigen::Index j) { return e[t - j]; });
            e[t] = ((y[t] - c_at(t)) - ar) - ma;
        }
    });
    return e;
}

// The templates are defined in this source file, so a further scalar type needs its own
// instantiations here.
template vector_t<double> classical_residuals<double>(const arma_model&, const vector_t<double>&,
                                                      const vector_t<double>&,
                                                      const deterministic<double>&);
template vector_t<jet> classical_residuals<jet>(const arma_model&, const vector_t<jet>&,
                                                const vector_t<jet>&, const deterministic<jet>&);
template vector_t<double> classical_residuals_with_constant<double>(const Vector&,
                                                                    const vector_t<double>&,
                                                                    const vector_t<double>&,
                                                                    const deterministic<double>&);
template vector_t<jet> classical_residuals_with_constant<jet>(const Vector&, const vector_t<jet>&,
                                                              const vector_t<jet>&,
                                                              const deterministic<jet>&);

}  // namespace quorvel
