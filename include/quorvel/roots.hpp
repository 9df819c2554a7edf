// Stationarity and invertibility of ARMA coefficients, and polynomial roots.
//
// The AR part is stationary when 1 - phi_1 z - ... - phi_p z^p, and the MA part invertible when
// 1 + theta_1 z + ... + theta_q z^q, has every root strictly outside the unit circle. The rule is
// strict: a root of modulus 1, or a non-finite coefficient, rejects the coefficients. The checks
// peel the partial autocorrelations off the polynomial (the Schur-Cohn step-down), in O(p^2)
// operations: the roots themselves would cost O(p^3), far more than simulating a long series.
//
// Roots come from Eigen's polynomial solver (eigenvalues of the balanced companion matrix).
// Zero coefficients of the highest powers are dropped first: the solver needs a non-zero leading
// coefficient, and the reduced polynomial has exactly the finite roots of the original.
#pragma once

#include <Eigen/Core>

#include "quorvel/types.hpp"

namespace quorvel {

// Roots of c_0 + c_1 z + ... + c_d z^d, coefficients in increasing powers. Trailing zero
// coefficients are dropped first, so the result has one root per power up to the highest non-zero
// coefficient: none for a constant polynomial. A non-finite coefficient, or a companion matrix the
// eigenvalue routine cannot handle (an overflowing ratio c_i / c_d), gives NaN roots.
Eigen::VectorXcd polynomial_roots(const Vector& c);

// The smallest root modulus of 1 + sign (c_1 z + ... + c_k z^k): sign -1 for an AR polynomial,
// +1 for an MA polynomial. Infinity when the polynomial has no root, NaN when a root is undefined.
double smallest_root_modulus(const Vector& c, double sign);

// Whether the AR polynomial has every root strictly outside the unit circle. Empty phi passes.
bool stationarity_check(const Vector& phi);

// Whether the MA polynomial has every root strictly outside the unit circle. Empty theta passes.
bool invertibility_check(const Vector& theta);

}  // namespace quorvel
