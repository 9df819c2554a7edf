/*
 * Holds the classical residual recursion to hand-worked values, then checks its jet version
 * against the double version, central differences and a closed recursion for the mu derivative.
 * The first r = max(p, q) residuals are 0 by convention, and the cases include series no longer
 * than r. The derivative test assigns one jet slot to each parameter, and the slot order must
 * agree wherever it is used.
 */
#include <gtest/gtest.h>

#include "quorvel/filters/classical.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::constant;
using testing::variable;

using testing::vec;

// For ARMA(1, 1) on y = (1, 2, 3), the residual at t = 1 is 2 - 0.5 * 1 - 0.5 * 0 = 1.5 and at t =
// 2 it is 3 - 0.5 * 2 - 0.5 * 1.5 = 1.25.
struct residual_case {
    const char* name;
    int p, q;
    Vector phi, theta;
    double mu;
    Vector expected;
};

TEST(ClassicalResiduals, HandWorkedCases) {
    const Vector y = vec({1, 2, 3});
    const residual_case cases[] = {
        {"white noise", 0, 0, Vector(), Vector(), 0.5, vec({0.5, 1.5, 2.5})},
        {"AR(1), mu = 0", 1, 0, vec({0.5}), Vector(), 0.0, vec({0, 1.5, 2})},
        {"AR(1), mu = 1", 1, 0, vec({0.5}), Vector(), 1.0, vec({0, 1, 1.5})},
        {"MA(1)", 0, 1, Vector(), vec({0.5}), 0.0, vec({0, 2, 2})},
        {"ARMA(1, 1)", 1, 1, vec({0.5}), vec({0.5}), 0.0, vec({0, 1.5, 1.25})},
        {"r >= n", 3, 0, vec({0.1, 0.2, 0.3}), Vector(), 0.0, vec({0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const arma_model m(y, c.p, c.q);
        EXPECT_EQ(classical_residuals<double>(m, c.phi, c.theta, c.mu), c.expected);
    }
    // Here r = 3 exceeds n = 2, where the table stops at r = n; the result must still have n
    // entries.
    const arma_model short_model(vec({1, 2}), 3, 0);
    EXPECT_EQ(classical_residuals<double>(short_model, vec({0.1, 0.2, 0.3}), Vector(), 0.0),
              Vector::Zero(2));
}

TEST(ClassicalResiduals, JetMatchesDoubleAndFiniteDifferences) {
    const arma_model m(testing::simulate_arma({0.6, -0.2}, {0.4}, 1.0, 60, 5), 2, 1);
    const Vector phi = vec({0.5, -0.1});
    const Vector theta = vec({0.3});
    const double mu = 0.8;
    const Vector e = classical_residuals<double>(m, phi, theta, mu);

    // Slots: 0 -> phi_1, 1 -> phi_2, 2 -> theta_1, 3 -> mu.
    vector_t<jet> phi_j(2);
    phi_j << variable(phi[0], 0), variable(phi[1], 1);
    vector_t<jet> theta_j(1);
    theta_j << variable(theta[0], 2);
    const vector_t<jet> ej = classical_residuals<jet>(m, phi_j, theta_j, variable(mu, 3));

    const auto residual_with = [&](int slot, int t) {
        // Captures slot and t by value because the returned lambda outlives this call's
        // parameters; the rest lives as long as the test.
        return [&, slot, t](double v) {
            Vector ph = phi, th = theta;
            double mu_v = mu;
            if (slot < 2) {
                ph[slot] = v;
            } else if (slot == 2) {
                th[0] = v;
            } else {
                mu_v = v;
            }
            return classical_residuals<double>(m, ph, th, mu_v)[t];
        };
    };
    // Same order as the slots, so that base[slot] is the point the difference is centred on.
    const double base[] = {phi[0], phi[1], theta[0], mu};
    for (int t = 0; t < m.n; ++t) {
        EXPECT_DOUBLE_EQ(ej[t].a, e[t]);
        for (int slot = 0; slot < 4; ++slot) {
            EXPECT_NEAR(ej[t].v[slot], central_difference(residual_with(slot, t), base[slot]), 1e-6)
                << "t = " << t << ", slot = " << slot;
        }
    }
    // The mu derivative follows its own recursion: -(1 - sum phi) - sum theta_j de_{t-j}/dmu.
    for (int t = m.r; t < m.n; ++t) {
        // Starting at m.r makes the first ej[t - 1] a fixed zero with no derivative. With sum phi
        // = 0.4 and theta = 0.3 the derivative is -0.6 at t = 2, then -0.6 + 0.18 = -0.42.
        const double expected = -(1.0 - phi.sum()) - theta[0] * ej[t - 1].v[3];
        EXPECT_NEAR(ej[t].v[3], expected, 1e-12);
    }
    // Constants in, zero derivatives out.
    const vector_t<jet> flat =
        classical_residuals<jet>(m, testing::to_jets(phi), testing::to_jets(theta), constant(mu));
    for (int t = 0; t < m.n; ++t) {
        EXPECT_TRUE(flat[t].v.isZero());
    }
}

}  // namespace
}  // namespace quorvel
