// The values of a series' gaps given every observed value, before and after them.
//
// A filter that carries its prediction through a gap uses the past alone; the observations after
// the gap say where the series went meanwhile. The fixed-interval smoother of the state-space form
// (state_space.hpp) gives E[y_t | all observed values] under the Gaussian ARMA model: a forward
// Kalman run from the stationary state, which skips the update at a missing time, then the
// backward recursion of Durbin and Koopman,
//
//     observed:  r_{t-1} = F' r_t + h (v_t / F_t - k_t' r_t),   k_t = F P_t h / F_t,
//     missing:   r_{t-1} = F' r_t,
//
// from r_{n-1} = 0, with the smoothed state a_t + P_t r_{t-1} at a missing time. Only the first
// column of each predicted covariance is kept at observed times and the whole matrix only at the
// missing ones, so the memory is O(n m) plus O(m^2) per gap point. The innovation variance cancels
// from the mean, so the model's scale is not needed.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

// y with each NaN replaced by its smoothed value under (phi, theta, mu); y itself when it has no
// gap. Returns an empty vector when the AR part is not stationary (there is no stationary state
// to start from).
Vector smoothed_gaps(const Vector& y, const Vector& phi, const Vector& theta, double mu);

}  // namespace quorvel
