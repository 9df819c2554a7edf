// Robust Kalman-type filter of the filtered tau estimator, and the tau scale of its errors.
//
// The filter runs over the state-space form of state_space.hpp, on the deviations y_t - mu, with
// state noise variance sigma_y^2: sigma_y is the bisquare M-scale (c = 1.55, b = 0.5) of the series
// about its median, fixed for every parameter value. It starts from a zero state with the robust
// autocovariance matrix as P and, for t = 1..n-1:
//
//     predict    a <- F a,  P <- F P F' + sigma_y^2 g g',  v = P h,  s_t = sqrt(v_0)
//     error      e_t = (y_t - mu) - a_0,  z = e_t / s_t,  psi = huber(z, 1.55)
//     correct    a <- a + (v / s_t) psi,  P <- P - w v v' / s_t^2,  w = psi / z (w = 0 at z = 0)
//
// so an outlier moves the state by at most 1.55 v / s_t and shrinks P only by the weight w; the
// classical update is w = 1. After the correction, mu + a_0 is the filter's estimate of the clean
// value of y_t: y_t itself while |z| <= 1.55, pulled towards the prediction beyond. y_0 only enters
// through sigma_y and the initial covariance: e_0 = 0 and s_0 = 1, and the first prediction is mu.
//
// The robust autocovariance is that of the series about its median, clipped at +-1.345 sigma
// (sigma the model's scale, so that the clipping does not depend on the series' units), with
// divisor n - k.
//
// The tau scale sum of z is s0^2 sum_i rho_tau(z_i / s0), s0 the bisquare M-scale of z (b = 0.5):
// a sum over every entry, n times the usual tau^2.
#pragma once

#include <Eigen/Core>

#include "quorvel/filters/deterministic.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The parts of the filter that depend on the series alone.
struct robust_filter_data {
    double noise_scale = 0.0;    // sigma_y
    Eigen::MatrixXd covariance;  // the robust autocovariance matrix, the initial P
};

// Computes both from the model's series for state dimension m >= 1.
robust_filter_data make_robust_filter_data(const arma_model& model, int m);

template <typename T>
struct robust_filter_output {
    vector_t<T> errors;  // e, length n, e_0 = 0
    vector_t<T> scales;  // s, length n, s_0 = 1
};

// m x m; every derivative slot of the jet instance is zero.
template <typename T>
matrix_t<T> robust_autocovariance_matrix(const arma_model& model, int m);

// p and q are the coefficients' lengths; requires m >= max(p, q + 1).
template <typename T>
robust_filter_output<T> robust_filter(const arma_model& model, int m, const vector_t<T>& phi,
                                      const vector_t<T>& theta, const T& mu);

// The same filter from data made once by make_robust_filter_data(model, m).
template <typename T>
robust_filter_output<T> robust_filter(const arma_model& model, const robust_filter_data& data,
                                      const vector_t<T>& phi, const vector_t<T>& theta,
                                      const T& mu);

// The same filter, also recording in `cleaned` (resized to n) mu + the corrected first state
// component at every step, and y_0 at t = 0.
robust_filter_output<double> robust_filter(const arma_model& model, const robust_filter_data& data,
                                           const Vector& phi, const Vector& theta, double mu,
                                           Vector& cleaned);

// The same filter's standardised errors z_t = e_t / s_t into z (resized to n, z_0 = 0), returning
// sum_t log s_t^2: what the filtered tau criterion needs, without keeping e and s.
// `mean` is mu, or mu plus a regression's path (filters/deterministic.hpp).
template <typename T>
T standardised_robust_errors(const arma_model& model, const robust_filter_data& data,
                             const vector_t<T>& phi, const vector_t<T>& theta,
                             const deterministic_arg<T>& mean, vector_t<T>& z);

// Throws std::invalid_argument for an empty z. A z of zeros has s0 = 0 and gives 0.
template <typename T>
T tau_scale_sum(const vector_t<T>& z);

}  // namespace quorvel
