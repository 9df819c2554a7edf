// Helpers shared by the C++ tests: jets with one live derivative slot, central finite differences,
// cost functors evaluated at a parameter set, and a small ARMA simulator with a fixed seed.
#pragma once

#include <functional>
#include <random>
#include <vector>

#include "quorvel/scalar.hpp"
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
    const double* blocks[3] = {phi.data(), theta.data(), &mu};
    double residual = 0.0;
    functor(blocks, &residual);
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
    const jet* blocks[3] = {phi_j.data(), theta_j.data(), &mu_j};
    jet residual;
    functor(blocks, &residual);
    return residual;
}

// ARMA(p, q) series with standard normal innovations, burn-in discarded.
inline Vector simulate_arma(const std::vector<double>& phi, const std::vector<double>& theta,
                            double mu, int n, unsigned seed, int burn_in = 200) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int total = n + burn_in;
    std::vector<double> e(total), x(total, mu);
    for (double& v : e) {
        v = normal(engine);
    }
    for (int t = 0; t < total; ++t) {
        double value = mu + e[t];
        for (std::size_t j = 1; j <= phi.size(); ++j) {
            if (t >= static_cast<int>(j)) {
                value += phi[j - 1] * (x[t - j] - mu);
            }
        }
        for (std::size_t j = 1; j <= theta.size(); ++j) {
            if (t >= static_cast<int>(j)) {
                value += theta[j - 1] * e[t - j];
            }
        }
        x[t] = value;
    }
    Vector y(n);
    for (int t = 0; t < n; ++t) {
        y[t] = x[burn_in + t];
    }
    return y;
}

}  // namespace quorvel::testing
