#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/robust.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::to_jets;
using testing::variable;
using testing::vec;

struct filter_case {
    const char* name;
    std::vector<double> y;
    int p;
    int q;
    std::vector<double> phi;
    std::vector<double> theta;
    double mu;
    double sigma;
    std::vector<double> expected;
};

// Every expected vector is worked out by hand from the recursion.
const filter_case filter_cases[] = {
    // u_1 = 2 - 0.5 (1 - 0) - 0.5 eta(0) = 1.5; u_2 = 10 - 0.5 (2 - 1.5) - 0.5 eta(1.5) = 9;
    // u_3 = 2 - 0.5 (10 - 9) - 0.5 eta(9) = 1.5: the outlier does not propagate.
    {"worked AR(1) example", {1, 2, 10, 2}, 1, 0, {0.5}, {}, 0.0, 1.0, {0, 1.5, 9, 1.5}},
    {"no lags: y - mu", {1, 2, 10, 2}, 0, 0, {}, {}, 1.5, 1.0, {-0.5, 0.5, 8.5, 0.5}},
    // u_1 / sigma = 2 enters at full weight: u_2 = -0.5 * 2 * eta(2) = -2.
    {"residual of 2 sigma", {0, 4, 0}, 0, 1, {}, {0.5}, 0.0, 2.0, {0, 4, -2}},
    // eta(2.5) = 0.016 2.5^7 - 0.312 2.5^5 + 1.728 2.5^3 - 1.944 2.5 = 1.436875.
    {"residual of 2.5 sigma", {0, 5, 0}, 0, 1, {}, {0.5}, 0.0, 2.0, {0, 5, -1.436875}},
    // eta(3) = 34.992 - 75.816 + 46.656 - 5.832 = 0.
    {"residual of 3 sigma", {0, 6, 0}, 0, 1, {}, {0.5}, 0.0, 2.0, {0, 6, 0}},
    {"residual above 3 sigma", {0, 6.2, 1}, 0, 1, {}, {0.5}, 0.0, 2.0, {0, 6.2, 1}},
    // r = 2, c = 1 (1 - 0.75) = 0.25. u_2 = 2.75 - (0.5 * 2 + 0.25 * 1) = 1.5; with sigma = 10
    // every eta is the identity: u_3 = 3.75 - (0.5 * 1.5 + 0.25 * 2) - 0.5 * 1.5 - 0.5 * 1.5 = 1,
    // the classical residual (4 - 1) - 0.5 (3 - 1) - 0.25 (2 - 1) - 0.5 * 1.5.
    {"ARMA(2, 1), small residuals",
     {1, 2, 3, 4},
     2,
     1,
     {0.5, 0.25},
     {0.5},
     1.0,
     10.0,
     {0, 0, 1.5, 1}},
    // The same with sigma = 0.5: u_2 / sigma = 3, so its bounded terms vanish:
    // u_3 = 3.75 - (0.5 * 1.5 + 0.25 * 2) = 2.5.
    {"ARMA(2, 1), residual of 3 sigma",
     {1, 2, 3, 4},
     2,
     1,
     {0.5, 0.25},
     {0.5},
     1.0,
     0.5,
     {0, 0, 1.5, 2.5}},
    // sigma = 0: every standardised residual is infinite or NaN and eta of both is 0.
    {"zero sigma drops the bounded terms", {0, 4, 1}, 0, 1, {}, {0.5}, 0.0, 0.0, {0, 4, 1}},
    {"r = n", {1, 2}, 2, 0, {0.5, 0.1}, {}, 0.0, 1.0, {0, 0}},
    {"r > n", {1, 2}, 3, 1, {0.5, 0.1, 0.2}, {0.3}, 0.0, 1.0, {0, 0}},
};

TEST(BipResiduals, HandComputedCases) {
    for (const auto& c : filter_cases) {
        SCOPED_TRACE(c.name);
        const arma_model model(vec(c.y), c.p, c.q);
        const Vector u = bip_residuals<double>(model, vec(c.phi), vec(c.theta), c.mu, c.sigma);
        ASSERT_EQ(u.size(), static_cast<Eigen::Index>(c.y.size()));
        for (Eigen::Index i = 0; i < u.size(); ++i) {
            EXPECT_NEAR(u[i], c.expected[i], 1e-12) << "at index " << i;
        }
        const vector_t<jet> uj = bip_residuals<jet>(model, to_jets(vec(c.phi)),
                                                    to_jets(vec(c.theta)), jet(c.mu), jet(c.sigma));
        for (Eigen::Index i = 0; i < u.size(); ++i) {
            EXPECT_NEAR(uj[i].a, c.expected[i], 1e-12) << "at index " << i;
        }
    }
}

TEST(BipResiduals, OutlierDoesNotPropagateAsInTheClassicalRecursion) {
    const arma_model model(vec({1, 2, 10, 2}), 1, 0);
    const Vector phi = vec({0.5});
    EXPECT_DOUBLE_EQ(classical_residuals<double>(model, phi, Vector(), 0.0)[3], -3.0);
    EXPECT_DOUBLE_EQ(bip_residuals<double>(model, phi, Vector(), 0.0, 1.0)[3], 1.5);
}

TEST(BipResiduals, ReduceToClassicalResidualsWhenNothingIsBounded) {
    const arma_model model(testing::simulate_arma({0.5, -0.2}, {0.4}, 3.0, 300, 5), 2, 1);
    const Vector phi = vec({0.45, -0.15});
    const Vector theta = vec({0.35});
    const Vector classical = classical_residuals<double>(model, phi, theta, 2.9);
    // With a huge sigma every standardised residual is far below 2, where eta is the identity.
    const Vector bip = bip_residuals<double>(model, phi, theta, 2.9, 1e6);
    ASSERT_LT(classical.cwiseAbs().maxCoeff(), 2e6);
    EXPECT_LT((bip - classical).cwiseAbs().maxCoeff(), 1e-12);
}

// An ARMA(1, 1) series with outliers placed so that standardised residuals fall in every piece of
// eta: identity, bent (2 to 3) and zero (beyond 3).
arma_model contaminated_arma11(int n = 150) {
    Vector y = testing::simulate_arma({0.6}, {0.3}, 1.0, n, 17);
    y[30] += 2.6;
    y[60] -= 2.4;
    y[90] += 8.0;
    y[120] -= 12.0;
    return arma_model(y, 1, 1);
}

TEST(BipResiduals, JetMatchesDoubleAndFiniteDifferences) {
    const arma_model model = contaminated_arma11();
    const double phi = 0.55;
    const double theta = 0.25;
    const double mu = 1.1;
    const double sigma = 1.05;
    const auto at = [&](double ph, double th, double m, double s) {
        return bip_residuals<double>(model, vec({ph}), vec({th}), m, s);
    };
    const Vector u = at(phi, theta, mu, sigma);
    int bent = 0;
    int dropped = 0;
    for (Eigen::Index i = 0; i < u.size(); ++i) {
        const double z = std::abs(u[i] / sigma);
        bent += z > 2.0 && z <= 3.0;
        dropped += z > 3.0;
    }
    ASSERT_GT(bent, 0);
    ASSERT_GT(dropped, 0);

    vector_t<jet> phi_j(1);
    phi_j << variable(phi, 0);
    vector_t<jet> theta_j(1);
    theta_j << variable(theta, 1);
    const vector_t<jet> uj =
        bip_residuals<jet>(model, phi_j, theta_j, variable(mu, 2), variable(sigma, 3));
    for (Eigen::Index i = 0; i < u.size(); ++i) {
        SCOPED_TRACE("index " + std::to_string(i));
        EXPECT_NEAR(uj[i].a, u[i], 1e-12 * std::max(1.0, std::abs(u[i])));
        const double fd[4] = {
            central_difference([&](double x) { return at(x, theta, mu, sigma)[i]; }, phi),
            central_difference([&](double x) { return at(phi, x, mu, sigma)[i]; }, theta),
            central_difference([&](double x) { return at(phi, theta, x, sigma)[i]; }, mu),
            central_difference([&](double x) { return at(phi, theta, mu, x)[i]; }, sigma),
        };
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_NEAR(uj[i].v[slot], fd[slot], 1e-6 * std::max(1.0, std::abs(fd[slot])))
                << "slot " << slot;
        }
    }
}

double scale_of(std::vector<double> phi, std::vector<double> theta, double series_scale = 1.0) {
    return bip_innovation_scale<double>(series_scale, vec(phi), vec(theta));
}

// series_scale / (1 + kappa^2 S) for a sum of squared weights S, with kappa = 0.8725.
double expected_scale(double sum_of_squares, double series_scale = 1.0) {
    return series_scale / std::fma(sum_of_squares, 0.8725 * 0.8725, 1.0);
}

double geometric_sum(double ratio, int first, int last) {
    double sum = 0.0;
    for (int m = first; m <= last; ++m) {
        sum += std::pow(ratio, m);
    }
    return sum;
}

TEST(BipInnovationScale, ClosedForms) {
    EXPECT_EQ(scale_of({}, {}, 2.5), 2.5);
    // The minus sign of theta does not matter for a pure MA model: lambda_1 = -theta_1.
    EXPECT_DOUBLE_EQ(scale_of({}, {0.5}, 2.0), expected_scale(0.25, 2.0));
    EXPECT_DOUBLE_EQ(scale_of({}, {-0.5}, 2.0), expected_scale(0.25, 2.0));
    EXPECT_GT(1.0 / scale_of({}, {0.5}), 1.19);
    // ARMA(1, 1): lambda_1 = phi - theta, lambda_m = phi lambda_{m-1}, m = 1 ... 98. With the
    // recursion's own sign (phi + theta) the result would differ.
    EXPECT_DOUBLE_EQ(scale_of({0.5}, {0.3}), expected_scale(0.04 * geometric_sum(0.25, 0, 97)));
    EXPECT_DOUBLE_EQ(scale_of({0.5}, {-0.3}), expected_scale(0.64 * geometric_sum(0.25, 0, 97)));
    // Division by l, not by its square root.
    EXPECT_DOUBLE_EQ(scale_of({}, {1.0}), 1.0 / (1.0 + 0.8725 * 0.8725));
}

TEST(BipInnovationScale, TruncatesAtLag99MinusP) {
    // AR(1) with phi = 0.9: lambda_m = 0.9^m for m = 1 ... 98; a 99th weight would add
    // 0.81^99, about 2e-10 relative, far above rounding.
    EXPECT_NEAR(scale_of({0.9}, {}), expected_scale(geometric_sum(0.81, 1, 98)), 1e-14);
    EXPECT_GT(std::abs(scale_of({0.9}, {}) - expected_scale(geometric_sum(0.81, 1, 99))), 1e-11);
    // AR(2) with phi = (0, 0.9): lambda_{2k} = 0.9^k up to lag 97, so k = 1 ... 48.
    EXPECT_NEAR(scale_of({0.0, 0.9}, {}), expected_scale(geometric_sum(0.81, 1, 48)), 1e-14);
    // Pure MA(120) with every theta_j = 0.1: only lambda_1 ... lambda_99 count.
    EXPECT_DOUBLE_EQ(scale_of({}, std::vector<double>(120, 0.1)), expected_scale(99 * 0.01));
}

TEST(BipInnovationScale, LargeOrders) {
    // p >= 99: no weight is computed and the series scale comes back unchanged.
    for (int p : {99, 100, 150}) {
        EXPECT_EQ(scale_of(std::vector<double>(p, 0.3), {0.5}, 1.7), 1.7) << "p = " << p;
    }
    // q >= 100 is accepted; coefficients past lag 99 - p do not enter.
    const Vector theta = testing::simulate_arma({}, {}, 0.0, 130, 3) * 0.1;
    EXPECT_EQ(bip_innovation_scale<double>(1.0, Vector(), theta),
              bip_innovation_scale<double>(1.0, Vector(), theta.head(99)));
    EXPECT_EQ(bip_innovation_scale<double>(1.0, vec({0.4}), theta.head(100)),
              bip_innovation_scale<double>(1.0, vec({0.4}), theta.head(98)));
    EXPECT_EQ(bip_innovation_scale<jet>(1.0, to_jets(vec({0.4})), to_jets(theta)).a,
              bip_innovation_scale<double>(1.0, vec({0.4}), theta.head(98)));
}

TEST(BipInnovationScale, JetMatchesDoubleAndFiniteDifferences) {
    const double values[4] = {0.5, -0.2, 0.4, 0.2};
    const auto at = [&](int which, double x) {
        double v[4] = {values[0], values[1], values[2], values[3]};
        v[which] = x;
        return scale_of({v[0], v[1]}, {v[2], v[3]}, 1.3);
    };
    vector_t<jet> phi(2);
    phi << variable(values[0], 0), variable(values[1], 1);
    vector_t<jet> theta(2);
    theta << variable(values[2], 2), variable(values[3], 3);
    const jet scale = bip_innovation_scale<jet>(1.3, phi, theta);
    EXPECT_NEAR(scale.a, at(0, values[0]), 1e-15);
    for (int slot = 0; slot < 4; ++slot) {
        const double fd = central_difference([&](double x) { return at(slot, x); }, values[slot]);
        EXPECT_NEAR(scale.v[slot], fd, 1e-8) << "slot " << slot;
        EXPECT_NE(scale.v[slot], 0.0) << "slot " << slot;
    }
}

}  // namespace
}  // namespace quorvel
