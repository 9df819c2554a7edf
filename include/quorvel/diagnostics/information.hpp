// Asymptotic covariance of the estimates of an ARMA(p, q) model.
//
// With e_t = theta(B)^-1 phi(B) (y_t - mu), the derivatives of e_t are -U_{t-i} for phi_i and
// -V_{t-j} for theta_j, where phi(B) U = e and theta(B) V = e are autoregressions driven by the
// innovations. The Fisher information of n Gaussian observations is therefore n times
//
//     [ E U U'   E U V' ]          (phi, theta block; free of the innovation variance)
//     [ E V U'   E V V' ]          with U, V of unit innovation variance,
//
// and n (1 - sum phi)^2 / (sigma^2 (1 + sum theta)^2) for mu, the (phi, theta) and mu blocks being
// uncorrelated. The covariances come from the MA(inf) weights a of 1 / phi(B) and b of 1 /
// theta(B): E U_{t-i} V_{t-j} = sum_k a_k b_{k+i-j}, summed until the weights have decayed below
// 1e-17 of their largest size. The inverse of this matrix is the asymptotic covariance of the
// Gaussian ML estimate; it is exact only as n grows, and it does not exist at a cancelling or
// non-stationary, non-invertible parameter (the weights then do not decay, and every entry is NaN).
//
// An M-type estimate with loss rho has the same covariance times E psi(u)^2 / (E psi'(u))^2, u the
// standardised innovations and psi = rho'; the factor is estimated by sample means over the
// standardised residuals. The loss of each method (its efficiency_loss in registry.hpp): the
// optimal rho (tuning constant 1) for MM and BIP-MM, the same rho at tuning 0.405 for S and BIP-S
// (S-estimates share the asymptotics of the M-estimate with their rho), the tau psi W psi_1 + psi_2
// (bisquare at 1.55 and the tau rho, W from the sample) for the filtered tau estimator, and 1 for
// OLS and MLE.
#pragma once

#include <Eigen/Core>

#include "quorvel/types.hpp"

namespace quorvel {

// (p + q + 1) x (p + q + 1), ordered phi, theta, mu. sigma is the innovation standard deviation.
// Throws std::invalid_argument for n < 1.
Eigen::MatrixXd arma_information(const Vector& phi, const Vector& theta, double sigma, int n);

// 1 for an empty u or a method without a robust loss; NaN when the sample mean of psi' is 0.
double efficiency_factor(estimation_method method, const Vector& u);

}  // namespace quorvel
