/*
 * Checks the map between unbounded coordinates and the coefficients of stationary AR and
 * invertible MA polynomials, which lets a solver move freely without leaving the region. Going
 * forward, tanh gives partial autocorrelations and the Durbin-Levinson recursion turns them into
 * coefficients. Going back, a start outside the region is first pulled inside, since it would have
 * no finite coordinates. The later tests follow the map through a whole parameter set, a wrapped
 * cost functor and complete fits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "estimators/all.hpp"
#include "estimators/frame.hpp"
#include "estimators/region.hpp"
#include "quorvel/roots.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::vec;

Vector coefficients(const Vector& x) {
    return stationary_coefficients(x.data(), static_cast<int>(x.size()));
}

TEST(Region, PartialAutocorrelationsGiveTheDurbinLevinsonCoefficients) {
    const double r1 = 0.5;
    const double r2 = -0.3;
    const double r3 = 0.8;
    const Vector a = coefficients(vec({std::atanh(r1), std::atanh(r2), std::atanh(r3)}));
    // a^(2) = (r1 (1 - r2), r2); a^(3) = (a1 - r3 a2, a2 - r3 a1, r3) with a = a^(2).
    const double a1 = r1 * (1.0 - r2);
    const double a2 = r2;
    EXPECT_NEAR(a[0], a1 - r3 * a2, 1e-15);
    EXPECT_NEAR(a[1], a2 - r3 * a1, 1e-15);
    EXPECT_NEAR(a[2], r3, 1e-15);
}

TEST(Region, EveryPointIsStationaryAndHasItsCoordinatesBack) {
    std::mt19937_64 engine(3);
    std::normal_distribution<double> normal(0.0, 1.5);
    for (int k = 1; k <= 6; ++k) {
        for (int draw = 0; draw < 50; ++draw) {
            Vector x(k);
            for (int j = 0; j < k; ++j) {
                x[j] = normal(engine);
            }
            const Vector a = coefficients(x);
            EXPECT_TRUE(stationarity_check(a)) << x.transpose();
            // The MA polynomial has plus signs where the AR one has minus signs, so theta = -a
            // gives the same polynomial and must pass too.
            EXPECT_TRUE(invertibility_check(-a)) << x.transpose();
            // Points away from the edge come back to their coordinates.
            if (x.cwiseAbs().maxCoeff() < 2.5 && pull_into_region(a) == a) {
                // Large coordinates are left out because tanh flattens out, tanh(2.5) being about
                // 0.987, and atanh then magnifies rounding. Points that the pull would move are
                // left out because they come back as the coordinates of the moved point.
                EXPECT_TRUE(region_coordinates(a).isApprox(x, 1e-9)) << x.transpose();
            }
        }
    }
}

TEST(Region, JetDerivativesMatchFiniteDifferences) {
    const Vector x = vec({0.4, -1.1, 0.7, 0.2});
    vector_t<jet> xj(4);
    for (int j = 0; j < 4; ++j) {
        // Each coordinate is seeded in its own derivative slot, so one call carries the whole 4 by
        // 4 Jacobian.
        xj[j] = testing::variable(x[j], j);
    }
    const vector_t<jet> aj = stationary_coefficients(xj.data(), 4);
    const Vector a = coefficients(x);
    for (int i = 0; i < 4; ++i) {
        // Exact equality: carrying derivatives must not change the value.
        EXPECT_EQ(aj[i].a, a[i]);
        for (int j = 0; j < 4; ++j) {
            const auto f = [&](double value) {
                Vector moved = x;
                moved[j] = value;
                return coefficients(moved)[i];
            };
            EXPECT_NEAR(aj[i].v[j], central_difference(f, x[j]), 1e-8) << i << ", " << j;
        }
    }
}

// Smallest modulus among the roots of 1 - a_1 z - a_2 z^2 - ...; above 1 means stationary. For a =
// (0.5) the root is 2. At least one coefficient must be nonzero, or there is no root to take the
// minimum of.
double smallest_root(const Vector& a) {
    Vector c(a.size() + 1);
    c << 1.0, -a;
    return polynomial_roots(c).cwiseAbs().minCoeff();
}

TEST(Region, StartsOutsideArePulledInKeepingTheRootArguments) {
    struct pull_case {
        const char* name;
        Vector a;
        bool moved;
    };
    const pull_case cases[] = {
        {"AR(1) inside", vec({0.5}), false},
        {"AR(1) explosive", vec({1.05}), true},
        {"AR(1) on the unit root", vec({-1.0}), true},
        {"AR(1) just inside the margin", vec({0.995}), true},
        {"AR(2) complex roots inside the circle", vec({0.5, -1.2}), true},
        {"AR(3) with a trailing zero", vec({2.0, 0.0, 0.0}), true},
        {"AR(2) inside", vec({1.2, -0.5}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector pulled = pull_into_region(c.a);
        EXPECT_EQ(pulled != c.a, c.moved);
        // Every root must keep a modulus of at least 1 / 0.99, about 1.0101. That is why 0.995 is
        // moved although it is stationary: its root is 1.005, and 1.005 * 0.99 is below 1.
        EXPECT_GE(smallest_root(pulled) * 0.99, 1.0 - 1e-12);
        EXPECT_TRUE(region_coordinates(c.a).allFinite());
        // region_coordinates does the pull itself, so the round trip ends at the pulled
        // coefficients and not at the ones passed in.
        EXPECT_TRUE(coefficients(region_coordinates(c.a)).isApprox(pulled, 1e-9));
        if (c.moved && c.a.size() == 2) {
            // a_j c^j: the ratio a_2 / a_1^2 does not change.
            EXPECT_NEAR(pulled[1] / (pulled[0] * pulled[0]), c.a[1] / (c.a[0] * c.a[0]), 1e-12);
        }
    }
    const double nan = std::nan("");
    // A start with a NaN is replaced as a whole, the finite 0.3 included, so that the solver
    // begins from finite numbers.
    EXPECT_EQ(pull_into_region(vec({nan, 0.3})), Vector::Zero(2));
    EXPECT_EQ(pull_into_region(Vector()).size(), 0);
}

TEST(Region, ParametersMapBothPolynomialsAndKeepMu) {
    const arma_params params{vec({0.6, -0.2}), vec({-0.7}), 3.0};
    model_orders orders;
    orders.p = 2;
    orders.q = 1;
    const parameter_map map(orders);
    const std::vector<Vector> coordinates = map.coordinates(params);
    // The blocks come in the order phi, theta, mu; mu has no region to stay in and passes
    // unchanged.
    EXPECT_EQ(coordinates[2][0], 3.0);
    // The MA polynomial 1 + theta z is the AR form of -theta.
    EXPECT_NEAR(coordinates[1][0], std::atanh(0.7), 1e-15);
    const arma_params back = map.parameters(coordinates);
    EXPECT_TRUE(back.phi.isApprox(params.phi, 1e-12));
    EXPECT_TRUE(back.theta.isApprox(params.theta, 1e-12));
    EXPECT_EQ(back.mu, 3.0);
}

// Ceres sees the region coordinates; the wrapped functor the coefficients.
struct recorded_coefficients {
    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    const vector_t<T>&, T* residual) const {
        // The weights 1, 10 and 100 keep the three inputs apart, so a swapped block or a lost sign
        // changes the sum.
        residual[0] = phi[0] + 10.0 * theta[0] + 100.0 * mu;
        return true;
    }
};

TEST(Region, FunctorSeesTheCoefficients) {
    model_orders orders;
    orders.p = 1;
    orders.q = 1;
    const mapped_functor<recorded_coefficients> functor{
        std::make_unique<const recorded_coefficients>(), parameter_map(orders)};
    const double x_phi = std::atanh(0.5);
    const double x_theta = std::atanh(0.25);
    const double mu = 2.0;
    const std::vector<const double*> blocks = {&x_phi, &x_theta, &mu};
    double residual = 0.0;
    functor(blocks.data(), &residual);
    // theta arrives as -0.25, since the MA block is mapped as the AR form of -theta: 0.5 - 2.5 +
    // 200 = 198.
    EXPECT_NEAR(residual, 0.5 - 10.0 * 0.25 + 200.0, 1e-12);
}

TEST(Region, ExplosiveStartIsReportedAsItWasAndTheFitIsInside) {
    // An AR(1) around a linear trend makes the starting regressions explosive.
    Vector y(120);
    for (int t = 0; t < 120; ++t) {
        y[t] = 0.5 * t + std::sin(0.7 * t);
    }
    const arma_model model(y, 1, 0);
    const arma_fit start = hannan_rissanen_fit(model);
    for (const arma_fit& fit : {estimators::ols(model), estimators::mle(model)}) {
        // The reported start is the regression's own estimate, not the pulled one from which the
        // solver sets out.
        EXPECT_NEAR(fit.initial_params->phi[0], start.params.phi[0], 1e-9);
        // A fit that ends on the edge is accepted only if it does not claim convergence; the bound
        // of 1 below holds either way.
        EXPECT_TRUE(stationarity_check(fit.params.phi) || !fit.result.convergence);
        EXPECT_LE(std::abs(fit.params.phi[0]), 1.0);
    }
}

}  // namespace
}  // namespace quorvel
