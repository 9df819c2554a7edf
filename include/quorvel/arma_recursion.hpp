// The ARMA recursion and the MA(inf) weights of an ARMA model.
//
// Every recursion of the engine (the classical, BIP and anchored filters, simulation, the MA(inf)
// weights) forms its AR and MA terms as lag_sum below: the same products, summed from zero in
// increasing lag, so that a value does not depend on which of them computed it.
//
// The MA(inf) weights psi of theta(B) / phi(B), with phi(B) = 1 - phi_1 B - ... - phi_p B^p and
// theta(B) = 1 + theta_1 B + ... + theta_q B^q:
//
//     psi_0 = 1,    psi_k = sum_{j = 1}^{min(p, k)} phi_j psi_{k-j} + theta_k    (theta_k = 0 past
//     q),
//
// theta_k added last. The forecasts' intervals, the BIP innovation scale and the information
// matrix all use this one recursion: the BIP filter's sign convention passes -theta, and the
// inverse 1 / theta(B) of the information matrix is the pair (-theta, none).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// sum_{j = 1}^{count} c_j v(j), summed from zero in increasing j; v(j) is the value j steps back.
// T is the scalar of the sum (a jet when the coefficients or the values are).
template <typename T, typename Coefficients, typename Lagged>
T lag_sum(const Coefficients& c, Eigen::Index count, Lagged v) {
    T sum(0.0);
    for (Eigen::Index j = 1; j <= count; ++j) {
        sum += c[j - 1] * v(j);
    }
    return sum;
}

// psi_k from psi_0 .. psi_{k-1} held in psi[0] .. psi[k-1], for k >= 1.
template <typename T, typename Weights>
T ma_inf_weight(const vector_t<T>& phi, const vector_t<T>& theta, const Weights& psi,
                Eigen::Index k) {
    T value = lag_sum<T>(phi, std::min<Eigen::Index>(phi.size(), k),
                         [&](Eigen::Index j) { return psi[k - j]; });
    if (k <= theta.size()) {
        value += theta[k - 1];
    }
    return value;
}

// psi_0 .. psi_{count-1}; empty for count <= 0.
template <typename T>
vector_t<T> ma_inf_weights(const vector_t<T>& phi, const vector_t<T>& theta, Eigen::Index count) {
    vector_t<T> psi(std::max<Eigen::Index>(count, 0));
    if (count > 0) {
        psi[0] = T(1.0);
    }
    for (Eigen::Index k = 1; k < count; ++k) {
        psi[k] = ma_inf_weight(phi, theta, psi, k);
    }
    return psi;
}

// The AR recursion run forward from known values, as a forecast is:
//
//     x_h = forcing_h + sum_{j = 1}^{p} phi_j x_{h-j},   h = 0 .. steps - 1,
//
// with forcing_h = 0 past the end of `forcing`, and x_{-1}, x_{-2}, ... the last values of `past`
// (given oldest first; 0 where it holds fewer than p). A stationary recursion decays, and once a
// value is below the smallest normal double it is set to 0: rounding alone could otherwise keep
// subnormals going for ever, each step a hundred times slower.
inline Vector ar_continuation(const Vector& phi, const Vector& forcing, const Vector& past,
                              Eigen::Index steps) {
    const Eigen::Index p = phi.size();
    // x_{-p} .. x_{steps-1}, the p values before x_0 first.
    Vector x = Vector::Zero(p + std::max<Eigen::Index>(steps, 0));
    const Eigen::Index known = std::min(p, past.size());
    x.segment(p - known, known) = past.tail(known);
    for (Eigen::Index h = 0; h < steps; ++h) {
        double value = h < forcing.size() ? forcing[h] : 0.0;
        value += lag_sum<double>(phi, p, [&](Eigen::Index j) { return x[p + h - j]; });
        x[p + h] = std::abs(value) < std::numeric_limits<double>::min() ? 0.0 : value;
    }
    return x.tail(std::max<Eigen::Index>(steps, 0));
}

}  // namespace quorvel
