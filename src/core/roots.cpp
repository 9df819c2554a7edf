#include "quorvel/roots.hpp"

#include <unsupported/Eigen/Polynomials>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace quorvel {

namespace {

// Every root strictly outside the unit circle; a NaN modulus fails the comparison.
bool roots_outside_unit_circle(const Vector& c) {
    const Eigen::VectorXcd roots = polynomial_roots(c);
    for (Eigen::Index i = 0; i < roots.size(); ++i) {
        if (!(std::abs(roots[i]) > 1.0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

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
    Vector c(phi.size() + 1);
    c[0] = 1.0;
    c.tail(phi.size()) = -phi;
    return roots_outside_unit_circle(c);
}

bool invertibility_check(const Vector& theta) {
    Vector c(theta.size() + 1);
    c[0] = 1.0;
    c.tail(theta.size()) = theta;
    return roots_outside_unit_circle(c);
}

}  // namespace quorvel
