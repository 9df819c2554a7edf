/*
 * Pins down two recursions: the weights of the infinite moving-average form and the continuation
 * of a series past its end. Tables of hand-worked cases drive the value tests, and the length of a
 * case's expected vector doubles as the count or number of steps requested. The jet version of the
 * weights is then held to the double version for values and to central differences for
 * derivatives. Separate tests cover empty requests and decay into the subnormal range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel/arma_recursion.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::vec;

struct weights_case {
    const char* name;
    Vector phi;
    Vector theta;
    Vector expected;
};

// Closed forms: ARMA(1, 1) gives psi_k = (phi + theta) phi^(k-1); a pure MA its coefficients then
// zeros; AR(2) the Fibonacci-like recursion.
const weights_case weights_cases[] = {
    {"white noise", Vector(), Vector(), vec({1.0, 0.0, 0.0})},
    {"MA(2)", Vector(), vec({0.4, -0.3}), vec({1.0, 0.4, -0.3, 0.0, 0.0})},
    {"ARMA(1, 1)", vec({0.5}), vec({0.25}), vec({1.0, 0.75, 0.375, 0.1875})},
    {"AR(2)", vec({1.0, 1.0}), Vector(), vec({1.0, 1.0, 2.0, 3.0, 5.0, 8.0})},
    {"ARMA(2, 3)", vec({0.5, -0.25}), vec({1.0, 0.5, 0.25}),
     vec({1.0, 1.5, 1.0, 0.375, -0.0625, -0.125})},
};

TEST(MaInfWeights, ClosedForms) {
    for (const auto& c : weights_cases) {
        SCOPED_TRACE(c.name);
        const Vector psi = ma_inf_weights<double>(c.phi, c.theta, c.expected.size());
        ASSERT_EQ(psi.size(), c.expected.size());
        for (Eigen::Index k = 0; k < psi.size(); ++k) {
            EXPECT_DOUBLE_EQ(psi[k], c.expected[k]) << "at k = " << k;
        }
    }
}

// Zero and negative counts must both give an empty vector. The single weight for a count of 1 is
// psi_0 = 1, whatever the coefficients.
TEST(MaInfWeights, NoCountGivesNoWeights) {
    EXPECT_EQ(ma_inf_weights<double>(vec({0.5}), vec({0.2}), 0).size(), 0);
    EXPECT_EQ(ma_inf_weights<double>(vec({0.5}), vec({0.2}), -3).size(), 0);
    EXPECT_EQ(ma_inf_weights<double>(vec({0.5}), vec({0.2}), 1), vec({1.0}));
}

TEST(MaInfWeights, JetValuesAreTheDoublesAndSlotsMatchFiniteDifferences) {
    const Vector phi = vec({0.6, -0.2});
    const Vector theta = vec({0.3, 0.1});
    const Eigen::Index count = 12;
    vector_t<jet> phi_jet = testing::to_jets(phi);
    vector_t<jet> theta_jet = testing::to_jets(theta);
    // Each coefficient gets a unit derivative in its own slot: phi in 0 and 1, theta in 2 and 3.
    // The lambda below relies on this order.
    phi_jet[0].v[0] = 1.0;
    phi_jet[1].v[1] = 1.0;
    theta_jet[0].v[2] = 1.0;
    theta_jet[1].v[3] = 1.0;
    const vector_t<jet> psi = ma_inf_weights<jet>(phi_jet, theta_jet, count);
    const Vector values = ma_inf_weights<double>(phi, theta, count);
    for (Eigen::Index k = 0; k < count; ++k) {
        // Exact equality on purpose: carrying derivatives must not change the value even by
        // rounding.
        EXPECT_EQ(psi[k].a, values[k]);
        for (int slot = 0; slot < 4; ++slot) {
            const auto moved = [&](double x) {
                Vector f = phi;
                Vector t = theta;
                (slot < 2 ? f[slot] : t[slot - 2]) = x;
                return ma_inf_weights<double>(f, t, count)[k];
            };
            const double at = slot < 2 ? phi[slot] : theta[slot - 2];
            EXPECT_NEAR(psi[k].v[slot], central_difference(moved, at), 1e-8)
                << "at k = " << k << ", slot " << slot;
        }
    }
}

// In the case with one past value, x_0 = 0.5 * 4 = 2, x_1 = 0.5 * 2 + 0.25 * 4 = 2 and x_2 = 0.5 *
// 2 + 0.25 * 2 = 1.5.
struct continuation_case {
    const char* name;
    Vector phi;
    Vector forcing;
    Vector past;
    Vector expected;
};

// By hand: the past is read from its end, missing lags are 0, and forcing stops at its end.
const continuation_case continuation_cases[] = {
    {"no steps", vec({0.5}), Vector(), vec({2.0}), Vector()},
    {"AR(1) decays", vec({0.5}), Vector(), vec({9.0, 4.0}), vec({2.0, 1.0, 0.5})},
    {"AR(2), one past value", vec({0.5, 0.25}), Vector(), vec({4.0}), vec({2.0, 2.0, 1.5})},
    {"forcing then the AR part", vec({0.5}), vec({1.0, -1.0}), vec({2.0}), vec({2.0, 0.0, 0.0})},
    {"MA only", Vector(), vec({0.3, 0.1}), Vector(), vec({0.3, 0.1, 0.0, 0.0})},
};

TEST(ArContinuation, ByHand) {
    for (const auto& c : continuation_cases) {
        SCOPED_TRACE(c.name);
        const Vector x = ar_continuation(c.phi, c.forcing, c.past, c.expected.size());
        ASSERT_EQ(x.size(), c.expected.size());
        for (Eigen::Index h = 0; h < x.size(); ++h) {
            EXPECT_DOUBLE_EQ(x[h], c.expected[h]) << "at h = " << h;
        }
    }
}

// The value halves at each step, so without flushing x[25] would be about 1.5e-308, below the
// smallest normal double of about 2.2e-308.
TEST(ArContinuation, SubnormalValuesBecomeZero) {
    const Vector x = ar_continuation(vec({0.5}), Vector(), vec({1e-300}), 100);
    for (Eigen::Index h = 0; h < x.size(); ++h) {
        EXPECT_TRUE(x[h] == 0.0 || std::abs(x[h]) >= std::numeric_limits<double>::min())
            << "at h = " << h;
    }
    EXPECT_EQ(x[99], 0.0);
}

}  // namespace
}  // namespace quorvel
