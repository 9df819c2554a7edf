// Coordinates in which every point is a stationary and invertible ARMA model.
//
// A polynomial 1 - a_1 z - ... - a_k z^k has all its roots outside the unit circle exactly when
// its partial autocorrelations r_1, ..., r_k all lie in (-1, 1). The Durbin-Levinson recursion
// builds the coefficients from them,
//
//     a^(j)_j = r_j,    a^(j)_i = a^(j-1)_i - r_j a^(j-1)_(j-i)    (i < j),
//
// and r_j = tanh(x_j) maps the real line onto (-1, 1), so an optimiser that moves x freely never
// leaves the region (the reparameterisation of Jones and of Monahan). The AR polynomial
// 1 - sum phi_j z^j is this form with a = phi; the MA polynomial 1 + sum theta_j z^j with
// a = -theta. The recursion runs backwards to give the coordinates of a point inside:
//
//     a^(j-1)_i = (a^(j)_i + r_j a^(j)_(j-i)) / (1 - r_j^2),    r_j = a^(j)_j.
//
// A start outside has no coordinates. It is first pulled inside by a_j -> c^j a_j, which divides
// every root by c and keeps their arguments; c puts the smallest root modulus at 1 / 0.99, so that
// the solver does not start where tanh is flat.
#pragma once

#include <cmath>
#include <memory>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The k coefficients a of the partial autocorrelations tanh(x_0), ..., tanh(x_(k-1)).
template <typename T>
vector_t<T> stationary_coefficients(const T* x, int k) {
    using std::tanh;
    vector_t<T> a(k);
    vector_t<T> previous(k);
    for (int j = 0; j < k; ++j) {
        const T r = tanh(x[j]);
        previous.head(j) = a.head(j);
        for (int i = 0; i < j; ++i) {
            a[i] = previous[i] - r * previous[j - 1 - i];
        }
        a[j] = r;
    }
    return a;
}

// a with every root of 1 - sum a_j z^j at modulus 1 / 0.99 or beyond: a itself when its roots
// already are, the scaled coefficients otherwise, and zeros when a is not finite.
Vector pull_into_region(const Vector& a);

// The coordinates x of pull_into_region(a): stationary_coefficients(x) returns that point.
Vector region_coordinates(const Vector& a);

// A cost functor of (phi, theta, mu) evaluated at region coordinates: the solver's functor.
template <typename F>
struct region_functor {
    std::unique_ptr<const F> inner;
    int p;
    int q;

    template <typename T>
    bool operator()(T const* const* coordinates, T* residual) const {
        const vector_t<T> phi = stationary_coefficients(coordinates[0], p);
        const vector_t<T> theta = -stationary_coefficients(coordinates[1], q);
        const T* parameters[3] = {phi.data(), theta.data(), coordinates[2]};
        return (*inner)(parameters, residual);
    }
};

}  // namespace quorvel
