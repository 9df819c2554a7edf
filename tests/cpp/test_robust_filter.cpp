#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/robust.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::to_jets;
using testing::variable;
using testing::vec;

struct order {
    int p;
    int q;
};

TEST(StateSpace, StructuredProductsEqualTheDenseOnes) {
    std::mt19937_64 engine(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const order o :
         {order{0, 0}, order{1, 0}, order{0, 1}, order{2, 3}, order{3, 1}, order{4, 0}}) {
        SCOPED_TRACE(::testing::Message() << "p = " << o.p << ", q = " << o.q);
        const int m = state_dimension(o.p, o.q);
        EXPECT_EQ(m, std::max(o.p, o.q + 1));
        Vector phi(o.p), theta(o.q);
        for (double& x : phi)
            x = uniform(engine);
        for (double& x : theta)
            x = uniform(engine);
        // The dense form written out from its definition.
        Eigen::MatrixXd f = Eigen::MatrixXd::Zero(m, m);
        f.block(0, 0, o.p, 1) = phi;
        for (int i = 0; i + 1 < m; ++i) {
            f(i, i + 1) = 1.0;
        }
        Vector g = Vector::Zero(m);
        g[0] = 1.0;
        g.segment(1, o.q) = theta;
        const Eigen::MatrixXd a =
            Eigen::MatrixXd::NullaryExpr(m, m, [&] { return uniform(engine); });
        const Eigen::MatrixXd p = a * a.transpose();
        Vector state = Vector::NullaryExpr(m, [&] { return uniform(engine); });

        const arma_state_space<double> form(m, phi, theta);
        EXPECT_EQ(form.loading, g);
        const Vector expected_state = f * state;
        form.predict_state(state);
        EXPECT_LT((state - expected_state).cwiseAbs().maxCoeff(), 1e-15);

        const double noise = 2.5;
        Eigen::MatrixXd predicted = p;
        Eigen::MatrixXd work(m, m);
        form.predict_covariance(predicted, noise, work);
        const Eigen::MatrixXd expected = f * p * f.transpose() + noise * g * g.transpose();
        EXPECT_LT((predicted - expected).cwiseAbs().maxCoeff(), 1e-14);
        EXPECT_EQ(predicted, predicted.transpose());

        // The jet instance computes the same values.
        const arma_state_space<jet> jet_form(m, to_jets(phi), to_jets(theta));
        matrix_t<jet> jet_p = p.cast<jet>();
        matrix_t<jet> jet_work(m, m);
        jet_form.predict_covariance(jet_p, noise, jet_work);
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                EXPECT_EQ(jet_p(i, j).a, predicted(i, j));
            }
        }
    }
}

TEST(StateSpace, RejectsADimensionTooSmallForTheOrders) {
    const Vector two = Vector::Constant(2, 0.1);
    EXPECT_THROW(arma_state_space<double>(1, two, Vector()), std::invalid_argument);
    EXPECT_THROW(arma_state_space<double>(2, Vector(), two), std::invalid_argument);
    EXPECT_THROW(arma_state_space<double>(0, Vector(), Vector()), std::invalid_argument);
    const arma_model model(testing::simulate_arma({}, {}, 0.0, 20, 1), 2, 0);
    EXPECT_THROW(robust_filter<double>(model, 1, two, Vector(), 0.0), std::invalid_argument);
}

TEST(Autocovariance, ToeplitzWithDivisorNMinusLag) {
    // gamma(0) = (1 + 4 + 9) / 3, gamma(1) = (1 * 2 + 2 * 3) / 2, gamma(2) = 1 * 3 / 1, and the
    // lag 3 is not below N = 3.
    const Eigen::MatrixXd g = autocovariance_matrix(vec({1.0, 2.0, 3.0}), 4);
    const double gamma[] = {14.0 / 3.0, 4.0, 3.0, 0.0};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            EXPECT_DOUBLE_EQ(g(i, j), gamma[std::abs(i - j)]) << i << ", " << j;
        }
    }
}

TEST(RobustAutocovariance, ClippedAboutTheMedianAt1345Scales) {
    struct robust_case {
        const char* name;
        Vector y;
        double sigma;               // assigned, so that the clipping point is known
        std::vector<double> gamma;  // gamma(0), gamma(1), gamma(2)
    };
    const double k2 = 1.345 * 1.345;
    const robust_case cases[] = {
        // Median 2.5; both deviations (+-1.5) are clipped to +-1.345; lag 2 is not below n = 2.
        {"n = 2, m = 3", vec({1.0, 4.0}), 1.0, {k2, -k2, 0.0}},
        // Median 1: deviations -1, 0, 2, the last clipped to 1.345.
        {"n = 3", vec({0.0, 1.0, 3.0}), 1.0, {(1.0 + k2) / 3.0, 0.0, -1.345}},
        // The same series in units a hundred times smaller: the clipping point moves with them.
        {"n = 3, units / 100",
         vec({0.0, 0.01, 0.03}),
         0.01,
         {(1.0 + k2) / 3.0 * 1e-4, 0.0, -1.345e-4}},
        // Deviations -350, -50, 450, 50 about the median 50, clipped at 1.345 * 100.
        {"scale 100",
         vec({-300.0, 0.0, 500.0, 100.0}),
         100.0,
         {(2 * k2 + 0.5) * 1e4 / 4.0, 0.5 * 1.345 * 1e4 / 3.0, (-k2 - 0.25) * 1e4 / 2.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arma_model model(c.y, 0, 0);
        model.sigma = c.sigma;
        const Eigen::MatrixXd g = robust_autocovariance_matrix<double>(model, 3);
        const matrix_t<jet> gj = robust_autocovariance_matrix<jet>(model, 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const double expected = c.gamma[std::abs(i - j)];
                EXPECT_NEAR(g(i, j), expected, 1e-15 * (1.0 + std::abs(expected)));
                EXPECT_EQ(gj(i, j).a, g(i, j));
                EXPECT_TRUE(gj(i, j).v.isZero());
            }
        }
        EXPECT_EQ(make_robust_filter_data(model, 3).covariance, g);
    }
}

TEST(RobustFilterData, NoiseScaleIsTheBisquareScaleAboutTheMedian) {
    const Vector y = testing::simulate_arma({0.5}, {}, 3.0, 400, 21);
    const arma_model model(y, 1, 0);
    const double sigma = make_robust_filter_data(model, 1).noise_scale;
    // The M-scale solves mean(rho((y - median) / sigma)) = 0.5 up to its tolerance.
    const Vector u = (y.array() - median<double>(y)) / sigma;
    EXPECT_NEAR(rho_bisquare_vector<double>(u).mean(), 0.5, 1e-5);
}

// The filter for m = 1 (AR(1) or white noise), written out as scalars: predict a <- phi a and
// P <- phi^2 P + sigma^2, then correct with the clipped standardised error.
robust_filter_output<double> scalar_robust_filter(const Vector& y, double phi, double mu,
                                                  double sigma, double p0) {
    const Eigen::Index n = y.size();
    robust_filter_output<double> out{Vector::Zero(n), Vector::Ones(n)};
    double a = 0.0;
    double p = p0;
    for (Eigen::Index t = 1; t < n; ++t) {
        a = phi * a;
        p = phi * phi * p + sigma * sigma;
        const double s = std::sqrt(p);
        const double e = (y[t] - mu) - a;
        const double z = e / s;
        const double psi = std::max(-1.55, std::min(1.55, z));
        a += s * psi;
        p -= (z == 0.0 ? 0.0 : psi / z) * p;
        out.errors[t] = e;
        out.scales[t] = s;
    }
    return out;
}

TEST(RobustFilter, WhiteNoisePredictsMuWithScaleSigma) {
    const Vector y = testing::simulate_arma({}, {}, 1.5, 50, 3);
    const arma_model model(y, 0, 0);
    const double sigma = make_robust_filter_data(model, 1).noise_scale;
    const auto [e, s] = robust_filter<double>(model, 1, Vector(), Vector(), 1.2);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(s[0], 1.0);
    for (int t = 1; t < model.n; ++t) {
        EXPECT_DOUBLE_EQ(e[t], y[t] - 1.2);
        EXPECT_DOUBLE_EQ(s[t], sigma);
    }
}

TEST(RobustFilter, SingleObservationIsNeverFiltered) {
    const arma_model model(vec({4.0}), 1, 1);
    const auto [e, s] = robust_filter<double>(model, 2, vec({0.5}), vec({0.3}), 2.0);
    EXPECT_EQ(e, vec({0.0}));
    EXPECT_EQ(s, vec({1.0}));
}

TEST(RobustFilter, AutoregressionStepByStep) {
    // AR(1) with phi = 0.5 and mu = 2. y_1 = mu gives an error of exactly zero; y_5 is a huge
    // outlier.
    Vector y = testing::simulate_arma({0.5}, {}, 2.0, 40, 8);
    y[1] = 2.0;
    y[5] = 1e6;
    const arma_model model(y, 1, 0);
    const robust_filter_data data = make_robust_filter_data(model, 1);
    const double sigma = data.noise_scale;
    const auto [e, s] = robust_filter<double>(model, 1, vec({0.5}), Vector(), 2.0);

    // The state starts at its mean: the first prediction is mu, not mu (1 - phi) = 1.
    EXPECT_EQ(e[1], 0.0);
    EXPECT_DOUBLE_EQ(s[1] * s[1], 0.25 * data.covariance(0, 0) + sigma * sigma);
    // A zero error neither moves the state nor reduces P.
    EXPECT_DOUBLE_EQ(e[2], y[2] - 2.0);
    EXPECT_DOUBLE_EQ(s[2] * s[2], 0.25 * s[1] * s[1] + sigma * sigma);

    // The outlier moves the state by exactly 1.55 v / s = 1.55 s and shrinks P by the factor
    // 1 - 1.55 / |z|, so the next prediction is almost undisturbed.
    const double z = e[5] / s[5];
    ASSERT_GT(z, 1e4);
    const double predicted_5 = (y[5] - 2.0) - e[5];
    EXPECT_NEAR(e[6], (y[6] - 2.0) - 0.5 * (predicted_5 + 1.55 * s[5]), 1e-9);
    EXPECT_NEAR(s[6] * s[6], 0.25 * s[5] * s[5] * (1.0 - 1.55 / z) + sigma * sigma, 1e-12);
    EXPECT_LT(std::abs(e[6]), 10.0 * sigma);

    const auto reference = scalar_robust_filter(y, 0.5, 2.0, sigma, data.covariance(0, 0));
    for (int t = 0; t < model.n; ++t) {
        EXPECT_NEAR(e[t], reference.errors[t], 1e-9 * std::max(1.0, std::abs(e[t]))) << t;
        EXPECT_NEAR(s[t], reference.scales[t], 1e-12) << t;
    }
}

TEST(RobustFilter, ShiftingSeriesAndMuTogetherChangesNothing) {
    const Vector y = testing::simulate_arma({0.6}, {0.3}, 0.0, 120, 4);
    const Vector phi = vec({0.6});
    const Vector theta = vec({0.3});
    const auto [e, s] = robust_filter<double>(arma_model(y, 1, 1), 2, phi, theta, 0.1);
    const Vector shifted = y.array() + 1000.0;
    const auto [e_shifted, s_shifted] =
        robust_filter<double>(arma_model(shifted, 1, 1), 2, phi, theta, 1000.1);
    EXPECT_LT((e - e_shifted).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((s - s_shifted).cwiseAbs().maxCoeff(), 1e-9);
}

// Up to the largest values a model takes: the covariances are in the square of the units of y, and
// products of two of them would overflow.
TEST(RobustFilter, ScalingTheSeriesAndMuScalesErrorsAndScales) {
    const Vector y = testing::simulate_arma({0.6}, {0.3}, 0.0, 120, 4);
    const Vector phi = vec({0.6});
    const Vector theta = vec({0.3});
    const double largest = y.cwiseAbs().maxCoeff();
    const auto [e, s] = robust_filter<double>(arma_model(y / largest, 1, 1), 2, phi, theta, 0.0);
    for (const double factor : {1e-100, 1e50, 1e90, max_abs_observation}) {
        SCOPED_TRACE(::testing::Message() << "factor " << factor);
        const auto [e_scaled, s_scaled] =
            robust_filter<double>(arma_model(y / largest * factor, 1, 1), 2, phi, theta, 0.0);
        ASSERT_TRUE(e_scaled.allFinite() && s_scaled.allFinite());
        EXPECT_LT((e_scaled / factor - e).cwiseAbs().maxCoeff(), 1e-9);
        // s_0 is 1 whatever the units: the filter starts from the first observation.
        const Eigen::Index n = y.size();
        EXPECT_LT((s_scaled.tail(n - 1) / factor - s.tail(n - 1)).cwiseAbs().maxCoeff(), 1e-9);
    }
}

TEST(RobustFilter, JetMatchesDoubleAndFiniteDifferences) {
    Vector y = testing::simulate_arma({0.5, -0.3}, {0.4}, 1.0, 80, 13);
    y[30] += 12.0;  // one clipped step on the way
    const arma_model model(y, 2, 1);
    const int m = 3;
    const robust_filter_data data = make_robust_filter_data(model, m);
    const std::vector<double> point = {0.45, -0.25, 0.35, 0.9};  // phi_1, phi_2, theta_1, mu
    const auto run = [&](const std::vector<double>& x) {
        return robust_filter<double>(model, data, vec({x[0], x[1]}), vec({x[2]}), x[3]);
    };
    vector_t<jet> phi(2), theta(1);
    phi << variable(point[0], 0), variable(point[1], 1);
    theta << variable(point[2], 2);
    const auto [ej, sj] = robust_filter<jet>(model, data, phi, theta, variable(point[3], 3));
    const auto [e, s] = run(point);
    // The convenience form computes the same data itself.
    const auto [e_again, s_again] =
        robust_filter<double>(model, m, vec({point[0], point[1]}), vec({point[2]}), point[3]);
    EXPECT_EQ(e, e_again);
    EXPECT_EQ(s, s_again);
    for (int t : {1, 2, 5, 29, 30, 31, 50, 79}) {
        SCOPED_TRACE(::testing::Message() << "t = " << t);
        EXPECT_NEAR(ej[t].a, e[t], 1e-12 * std::max(1.0, std::abs(e[t])));
        EXPECT_NEAR(sj[t].a, s[t], 1e-12 * s[t]);
        for (int k = 0; k < 4; ++k) {
            const auto along = [&](double h, bool scale) {
                std::vector<double> x = point;
                x[k] += h;
                const auto out = run(x);
                return scale ? out.scales[t] : out.errors[t];
            };
            const double de = central_difference([&](double h) { return along(h, false); }, 0.0);
            const double ds = central_difference([&](double h) { return along(h, true); }, 0.0);
            EXPECT_NEAR(ej[t].v[k], de, 1e-6 * std::max(1.0, std::abs(de))) << "slot " << k;
            EXPECT_NEAR(sj[t].v[k], ds, 1e-6 * std::max(1.0, std::abs(ds))) << "slot " << k;
        }
    }
}

TEST(TauScaleSum, ClosedFormForEqualMagnitudes) {
    // With |z_i| = c for every i, the M-scale solves rho(c / s0) = 0.5, that is
    // 1 - (1 - u^2)^3 = 1/2 with u = c / (1.55 s0).
    const double c = 0.8;
    const double u = std::sqrt(1.0 - std::cbrt(0.5));
    const double s0 = c / (1.55 * u);
    const double expected = s0 * s0 * 4.0 * rho_tau(c / s0);
    const Vector z = vec({c, -c, -c, c});
    EXPECT_NEAR(tau_scale_sum<double>(z), expected, 1e-5 * expected);
}

TEST(TauScaleSum, SumsRatherThanAveragesAndScalesQuadratically) {
    const Vector z = testing::simulate_arma({}, {}, 0.0, 101, 17);
    const double tau = tau_scale_sum<double>(z);
    Vector twice(2 * z.size());
    twice << z, z;
    EXPECT_NEAR(tau_scale_sum<double>(twice), 2.0 * tau, 1e-12 * tau);
    for (double k : {1e-3, 0.5, 30.0}) {
        const Vector scaled = k * z;
        EXPECT_NEAR(tau_scale_sum<double>(scaled), k * k * tau, 1e-9 * k * k * tau);
    }
}

TEST(TauScaleSum, ZerosGiveZero) {
    EXPECT_EQ(tau_scale_sum<double>(Vector::Zero(6)), 0.0);
    EXPECT_EQ(tau_scale_sum<jet>(to_jets(Vector::Zero(6))).a, 0.0);
    EXPECT_THROW(tau_scale_sum<double>(Vector()), std::invalid_argument);
}

TEST(TauScaleSum, JetMatchesDoubleAndFiniteDifferences) {
    const Vector z = testing::simulate_arma({0.3}, {}, 0.0, 150, 19);
    const double tau = tau_scale_sum<double>(z);
    // Slot 0: a common factor k on every entry, whose exact derivative at k = 1 is 2 tau (every
    // pass of the M-scale is scale-equivariant). Slot 1: a shift of the first entry.
    vector_t<jet> zj = to_jets(z);
    for (Eigen::Index i = 0; i < z.size(); ++i) {
        zj[i].v[0] = z[i];
    }
    zj[0].v[1] = 1.0;
    const jet tj = tau_scale_sum<jet>(zj);
    EXPECT_NEAR(tj.a, tau, 1e-12 * tau);
    EXPECT_NEAR(tj.v[0], 2.0 * tau, 1e-9 * tau);
    const double fd = central_difference(
        [&](double h) {
            Vector moved = z;
            moved[0] += h;
            return tau_scale_sum<double>(moved);
        },
        0.0);
    // The jet differentiates the exact M-scale, the difference the iteration that stops 1e-6 short
    // of it.
    EXPECT_NEAR(tj.v[1], fd, 1e-4 * std::max(1.0, std::abs(fd)));
}

}  // namespace
}  // namespace quorvel
