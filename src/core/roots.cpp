#include "quorvel/roots.hpp"

#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace quorvel {

Eigen::VectorXcd polynomial_roots(const Vector& c) {
    Eigen::Index degree = c.size() - 1;
    while (degree > 0 && c[degree] == 0.0) {
        --degree;
    }
    if (degree <= 0) {
        return Eigen::VectorXcd();
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Eigen::VectorXcd undefined = Eigen::VectorXcd::Constant(degree, {nan, nan});
    if (!c.head(degree + 1).allFinite()) {
        return undefined;
    }
    Eigen::PolynomialSolver<double, Eigen::Dynamic> solver(c.head(degree + 1));
    // The eigenvalue routine leaves its eigenvalues unset when it gives up (no convergence of
    // the Schur iteration); the solver then reports fewer roots than the degree, and missing roots
    // must not count as roots outside the circle.
    if (solver.roots().size() != degree) {
        return undefined;
    }
    return solver.roots();
}

namespace {

// Whether 1 - a_1 z - ... - a_k z^k has every root strictly outside the unit circle, by the
// Schur-Cohn step-down (Levinson's recursion run backwards): that holds exactly when every partial
// autocorrelation it peels off lies strictly inside (-1, 1). O(k^2), where the companion matrix's
// eigenvalues cost O(k^3): a check that must not outgrow the simulation of a long AR series.
bool step_down_inside(Vector a) {
    if (!a.allFinite()) {
        return false;
    }
    Vector previous(a.size());
    for (Eigen::Index k = a.size(); k >= 1; --k) {
        const double kappa = a[k - 1];
        if (!(std::abs(kappa) < 1.0)) {
            return false;
        }
        const double scale = 1.0 - kappa * kappa;
        previous.head(k - 1) = a.head(k - 1);
        for (Eigen::Index j = 0; j + 1 < k; ++j) {
            a[j] = (previous[j] + kappa * previous[k - 2 - j]) / scale;
        }
    }
    return true;
}

}  // namespace

double smallest_root_modulus(const Vector& c, double sign) {
    Vector polynomial(c.size() + 1);
    polynomial[0] = 1.0;
    polynomial.tail(c.size()) = sign * c;
    const Eigen::VectorXcd roots = polynomial_roots(polynomial);
    double smallest = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < roots.size(); ++i) {
        const double modulus = std::abs(roots[i]);
        if (std::isnan(modulus)) {
            return modulus;
        }
        smallest = std::min(smallest, modulus);
    }
    return smallest;
}

bool stationarity_check(const Vector& phi) {
    return step_down_inside(phi);
}

bool invertibility_check(const Vector& theta) {
    return step_down_inside(-theta);
}

}  // namespace quorvel
