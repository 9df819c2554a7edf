// Gaussian maximum likelihood through a Kalman filter, started from the Hannan-Rissanen estimate.
//
// The classical Kalman filter (filters/kalman.hpp) runs on the deviations y_t - mu with unit
// innovation variance, from the stationary distribution of the state for the current phi and
// theta: a zero state with the stationary covariance, so that the criterion is the exact
// likelihood, in the units of no particular series. It gives the innovations v_t and their
// variances F_t.
//
// With the innovation variance concentrated out, the criterion is
//
//     L = n ln S + sum_t ln F_t,    S = sum_t v_t^2 / F_t,
//
// minus twice the Gaussian log-likelihood up to a constant that depends on n only: the exact
// log-likelihood is -(L + n (1 + ln 2 pi - ln n)) / 2. Where the AR part is not stationary there is
// no such likelihood and L is +infinity. L has no fixed sign; the frame's solve_signed minimises
// it.
//
// A model in levels is fitted by the likelihood of its differences w, whose ARMA model has the
// expanded orders: the exact likelihood R's arima maximises for the same model.
#pragma once

#include <Eigen/Core>

#include "estimators/frame.hpp"
#include "quorvel/filters/kalman.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

namespace mle {

// The criterion L of a Kalman filter run.
template <typename T>
T concentrated_criterion(const kalman_output<T>& filtered);

// L at (phi, theta, mu) on the model's series, from the stationary start.
struct cost {
    // `regressors` (rows as the model's series, the differences w for a model in levels) move the
    // mean with their coefficients beta; none by default.
    explicit cost(const arma_model& model, const Eigen::MatrixXd& regressors = Eigen::MatrixXd());

    arma_model model;
    int state_dim;
    int observed;  // the observed values, whose likelihood L is
    Eigen::MatrixXd regressors;

    // The criterion at (phi, theta, mu, beta), beta the regressors' coefficients.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    const vector_t<T>& beta, T* residual) const;
    // Without regressors.
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const {
        return (*this)(phi, theta, mu, vector_t<T>(), residual);
    }
};

sarima_fit fit(const problem& pb);

}  // namespace mle

}  // namespace quorvel
