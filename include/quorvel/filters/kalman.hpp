// The classical Kalman filter of an ARMA model in the state-space form of state_space.hpp.
//
// It runs on the deviations y_t - mu with unit innovation variance, from a zero state with a given
// covariance (the stationary one gives the exact Gaussian likelihood). For t = 0..n-1:
//
//     predict    a <- F a,  P <- F P F' + g g',  F_t = P_00,  v_t = (y_t - mu) - a_0
//     update     k = P h,  a <- a + k v_t / F_t,  P <- P - k k' / F_t
//
// At a missing y_t the update is skipped: the prediction is carried, and the step has no
// innovation.
//
// The orders are the coefficients' lengths; the state dimension is the covariance's size.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <limits>

#include "quorvel/filters/deterministic.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

template <typename T>
struct kalman_output {
    vector_t<T> innovations;  // v, length n; NaN at a missing time
    vector_t<T> variances;    // F, length n, in units of the innovation variance; NaN where missing
};

// The innovations and their variances of a whole run, from a zero state with the given
// covariance before the first prediction: a square matrix of size at least max(p, q + 1), whose
// size is the state dimension.
template <typename T>
kalman_output<T> kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                               const vector_t<T>& phi, const vector_t<T>& theta, const T& mu);

namespace kalman_detail {

// Whether an entry of the predicted covariance has stopped moving: to 1e-13 of its size, derivative
// slots included, so that the jets' derivatives have settled as well as the values.
inline bool settled(double x, double previous) {
    return std::abs(x - previous) <= 1e-13 * (1.0 + std::abs(x));
}

inline bool settled(const jet& x, const jet& previous) {
    if (!settled(x.a, previous.a)) {
        return false;
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (!settled(x.v[slot], previous.v[slot])) {
            return false;
        }
    }
    return true;
}

}  // namespace kalman_detail

// The filter from a zero state with the given covariance, handing each observed step's innovation
// v_t and its variance F_t to step(t, v, f). The criterion consumes them as they come: storing two
// jet vectors of the series' length on every evaluation only to sum them afterwards cost page
// faults (the allocator hands such blocks back to the system between evaluations) and a trip
// through memory.
// `mean` is mu, or mu plus a regression's path (filters/deterministic.hpp).
template <typename T, typename Step>
void run_kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                       const vector_t<T>& phi, const vector_t<T>& theta,
                       const deterministic_arg<T>& mean, Step&& step) {
    const int n = model.n;
    const int m = static_cast<int>(covariance.rows());
    const arma_state_space<T> model_form(m, phi, theta);
    matrix_t<T> p = covariance;
    matrix_t<T> previous = matrix_t<T>::Constant(m, m, T(std::numeric_limits<double>::quiet_NaN()));
    matrix_t<T> work(m, m);
    vector_t<T> a = vector_t<T>::Constant(m, T(0.0));
    vector_t<T> k(m);
    // With an invertible MA part the predicted covariance converges geometrically to its steady
    // state. Once it has stopped moving, F_t and the gain are constant and the O(m^2) covariance
    // steps are skipped: the rest of the run costs O(m) a step. A gap lets the covariance grow
    // again, so the steady state is only looked for after the last one; and not at the first
    // step after it, whose prediction follows one without an update: through a long gap the
    // predictions settle at the stationary covariance, which is not the filter's steady state.
    int last_missing = -1;
    for (int t = n - 1; t >= 0; --t) {
        if (is_missing(model.y[t])) {
            last_missing = t;
            break;
        }
    }
    bool steady = false;
    for (int t = 0; t < n; ++t) {
        model_form.predict_state(a);
        if (!steady) {
            model_form.predict_covariance(p, 1.0, work);
            steady = t > last_missing + 1;
            for (int i = 0; i < m && steady; ++i) {
                for (int j = 0; j < m && steady; ++j) {
                    steady = kalman_detail::settled(p(i, j), previous(i, j));
                }
            }
            previous = p;
            for (int i = 0; i < m; ++i) {
                k[i] = p(i, 0);
            }
        }
        if (t <= last_missing && is_missing(model.y[t])) {
            continue;
        }
        const T f = k[0];
        const T v = (model.y[t] - mean[t]) - a[0];
        for (int i = 0; i < m; ++i) {
            a[i] += (v * k[i]) / f;
        }
        if (!steady) {
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < m; ++j) {
                    p(i, j) -= (k[i] * k[j]) / f;
                }
            }
        }
        step(t, v, f);
    }
}

}  // namespace quorvel
