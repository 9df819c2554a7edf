// Gaussian maximum likelihood through a Kalman filter, started from the Hannan-Rissanen estimate.
//
// The filter runs over the state-space form of filters/state_space.hpp, on the deviations y_t - mu,
// with unit innovation variance. It starts from the stationary distribution of the state for the
// current phi and theta: a zero state with the stationary covariance, so that the criterion is the
// exact likelihood, in the units of no particular series. For t = 0..n-1:
//
//     predict    a <- F a,  P <- F P F' + g g',  F_t = P_00,  v_t = (y_t - mu) - a_0
//     update     k = P h,  a <- a + k v_t / F_t,  P <- P - k k' / F_t
//
// With the innovation variance concentrated out, the criterion is
//
//     L = n ln S + sum_t ln F_t,    S = sum_t v_t^2 / F_t,
//
// minus twice the Gaussian log-likelihood up to a constant that depends on n only: the exact
// log-likelihood is -(L + n (1 + ln 2 pi - ln n)) / 2. Where the AR part is not stationary there is
// no such likelihood and L is +infinity. L has no fixed sign; estimators/signed_criterion.hpp says
// how it is minimised.
#pragma once

#include <Eigen/Core>

#include "quorvel/filters/state_space.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

namespace mle {

template <typename T>
struct kalman_output {
    vector_t<T> innovations;  // v, length n
    vector_t<T> variances;    // F, length n, in units of the innovation variance
};

// The filter from a zero state with the given covariance before the first prediction. Requires
// phi.size() == model.p, theta.size() == model.q and a square covariance of size at least
// max(p, q + 1); its size is the state dimension.
template <typename T>
kalman_output<T> kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                               const vector_t<T>& phi, const vector_t<T>& theta, const T& mu);

// The criterion L of a Kalman filter run.
template <typename T>
T concentrated_criterion(const kalman_output<T>& filtered);

// L at (phi, theta, mu) on the model's series, from the stationary start.
struct cost {
    explicit cost(const arma_model& model);

    arma_model model;
    int state_dim;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

}  // namespace mle

namespace estimators {
arma_fit mle(const arma_model& model);
}  // namespace estimators

}  // namespace quorvel
