// Helpers shared by the C++ tests: jets with one live derivative slot, central finite differences,
// cost functors evaluated at a parameter set, and ARMA series with a fixed seed.
#pragma once

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "quorvel/scalar.hpp"
#include "quorvel/simulation.hpp"
#include "quorvel/types.hpp"

namespace quorvel::testing {

// A jet whose derivative slot `slot` is 1 (the variable being differentiated).
inline jet variable(double value, int slot = 0) {
    jet x(value);
    x.v[slot] = 1.0;
    return x;
}

inline jet constant(double value) {
    return jet(value);
}

inline Vector vec(std::initializer_list<double> values) {
    Vector v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double x : values) {
        v[i++] = x;
    }
    return v;
}

inline Vector vec(const std::vector<double>& values) {
    return Eigen::Map<const Vector>(values.data(), static_cast<Eigen::Index>(values.size()));
}

inline vector_t<jet> to_jets(const Vector& v) {
    vector_t<jet> out(v.size());
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        out[i] = jet(v[i]);
    }
    return out;
}

// Central difference of f at x with step h.
inline double central_difference(const std::function<double(double)>& f, double x,
                                 double h = 1e-6) {
    return (f(x + h) - f(x - h)) / (2.0 * h);
}

// A cost functor's residual at (phi, theta, mu), evaluated with doubles.
template <typename F>
double evaluate(const F& functor, const Vector& phi, const Vector& theta, double mu) {
    double residual = 0.0;
    functor(phi, theta, mu, &residual);
    return residual;
}

// The same with jets: parameter k, counted in the order phi, theta, mu, is live in slot k for
// k < 4; later parameters are constants.
template <typename F>
jet evaluate_jet(const F& functor, const Vector& phi, const Vector& theta, double mu) {
    vector_t<jet> phi_j = to_jets(phi);
    vector_t<jet> theta_j = to_jets(theta);
    jet mu_j(mu);
    int slot = 0;
    const auto make_live = [&slot](jet& x) {
        if (slot < 4) {
            x.v[slot] = 1.0;
        }
        ++slot;
    };
    for (Eigen::Index j = 0; j < phi_j.size(); ++j) {
        make_live(phi_j[j]);
    }
    for (Eigen::Index j = 0; j < theta_j.size(); ++j) {
        make_live(theta_j[j]);
    }
    make_live(mu_j);
    jet residual;
    functor(phi_j, theta_j, mu_j, &residual);
    return residual;
}

// ARMA(p, q) series with standard normal innovations from quorvel::simulate, burn-in discarded.
// The seed must be nonzero: 0 would draw from the clock.
inline Vector simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta,
                            double mu, int n, unsigned seed, int burn_in = 200) {
    if (seed == 0) {
        throw std::invalid_argument("test series need a fixed nonzero seed");
    }
    const auto to_vector = [](const std::vector<double>& v) {
        return Vector(Eigen::Map<const Vector>(v.data(), static_cast<Eigen::Index>(v.size())));
    };
    return simulate(to_vector(phi), to_vector(theta), mu, n, Vector(), burn_in,
                    static_cast<int>(seed));
}

}  // namespace quorvel::testing
