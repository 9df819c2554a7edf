// The solver differentiates every cost functor with jets; a wrong derivative rule in any function
// a functor evaluates (a branch that drops the chain rule, a constant that carries derivative
// slots) shows up here as a disagreement with central differences of the double version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "estimators/all.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

struct derivative_point {
    const char* name;
    int p;
    int q;
    std::vector<double> parameters;  // phi, theta, mu
};

template <typename Functor, typename T>
T evaluate_at(const Functor& functor, int p, int q, const std::vector<T>& parameters) {
    const vector_t<T> phi = Eigen::Map<const vector_t<T>>(parameters.data(), p);
    const vector_t<T> theta = Eigen::Map<const vector_t<T>>(parameters.data() + p, q);
    T residual(0.0);
    EXPECT_TRUE(functor(phi, theta, parameters[p + q], &residual));
    return residual;
}

// Jets carry four derivative slots, so the parameters are differentiated four at a time:
// parameter k is live in slot k % 4 during the sweep that covers it.
template <typename Functor>
void expect_jets_match_finite_differences(const Functor& functor, const derivative_point& at,
                                          double relative) {
    const std::vector<double>& x = at.parameters;
    const int count = static_cast<int>(x.size());
    const double value = evaluate_at(functor, at.p, at.q, x);
    ASSERT_TRUE(std::isfinite(value));
    for (int first = 0; first < count; first += 4) {
        std::vector<jet> live(x.begin(), x.end());
        for (int k = first; k < std::min(count, first + 4); ++k) {
            live[k].v[k % 4] = 1.0;
        }
        const jet j = evaluate_at(functor, at.p, at.q, live);
        EXPECT_NEAR(j.a, value, 1e-12 * std::abs(value));
        for (int k = first; k < std::min(count, first + 4); ++k) {
            const double fd = testing::central_difference(
                [&](double h) {
                    std::vector<double> moved = x;
                    moved[k] += h;
                    return evaluate_at(functor, at.p, at.q, moved);
                },
                0.0);
            // The difference quotient loses about eps |value| / h to rounding.
            EXPECT_NEAR(j.v[k % 4], fd,
                        relative * std::max(1e-2, std::abs(fd)) + 1e-9 * std::abs(value))
                << "parameter " << k;
        }
    }
}

// Relative tolerances. Through an M-scale the jet carries the derivative of the exact solution,
// while a difference follows the double iteration, which stops 1e-6 short of it and whose slope
// therefore differs by up to about a percent (the M-scale's own derivative is checked tightly
// where the solution is known).
const double plain = 1e-5;
const double through_m_scale = 2e-2;

struct functor_case {
    const char* name;
    std::function<void(const arma_model&, const derivative_point&)> check;
};

template <typename Make>
functor_case functor_of(const char* name, double relative, Make make) {
    return {name, [relative, make](const arma_model& model, const derivative_point& at) {
                expect_jets_match_finite_differences(make(model), at, relative);
            }};
}

const functor_case functors[] = {
    functor_of("OLS", plain, [](const arma_model& m) { return ols::cost{m}; }),
    functor_of("MLE", plain, [](const arma_model& m) { return mle::cost{m}; }),
    functor_of("FTAU", through_m_scale, [](const arma_model& m) { return ftau::cost{m}; }),
    functor_of("S", through_m_scale, [](const arma_model& m) { return s::cost{m}; }),
    functor_of("BIP-S", through_m_scale,
               [](const arma_model& m) {
                   return bip_s::cost{m, m.sigma};
               }),
    functor_of("MM", plain,
               [](const arma_model& m) {
                   return mm::cost{m, 0.8};
               }),
    functor_of("BIP-MM", plain,
               [](const arma_model& m) {
                   return bip_mm::cost{m, 0.8};
               }),
};

// ARMA(2, 2) has five parameters and so takes two sweeps.
const derivative_point points[] = {
    {"ARMA(0, 0)", 0, 0, {0.9}},
    {"AR(1)", 1, 0, {0.5, 1.1}},
    {"MA(1)", 0, 1, {0.4, 0.9}},
    {"MA(2)", 0, 2, {0.3, -0.2, 1.0}},
    {"ARMA(1, 1)", 1, 1, {0.55, 0.25, 0.95}},
    {"ARMA(2, 1)", 2, 1, {0.4, 0.1, 0.3, 1.05}},
    {"ARMA(1, 2)", 1, 2, {0.4, 0.3, 0.1, 1.0}},
    {"ARMA(2, 2)", 2, 2, {0.4, -0.2, 0.3, 0.15, 1.1}},
};

// Additive outliers of several sizes, so that standardised residuals reach every piece of the
// rho functions and the robust filters clip.
Vector contaminated_series() {
    Vector y = testing::simulate_arma({0.5}, {0.3}, 1.0, 200, 21);
    for (Eigen::Index t = 13; t < y.size(); t += 29) {
        y[t] += (t % 2 == 0 ? 1.0 : -1.0) * static_cast<double>(2 + t % 7);
    }
    return y;
}

class CostFunctorDerivatives : public ::testing::TestWithParam<functor_case> {};

TEST_P(CostFunctorDerivatives, JetsMatchDoublesAndFiniteDifferences) {
    const Vector y = contaminated_series();
    for (const auto& at : points) {
        SCOPED_TRACE(at.name);
        GetParam().check(arma_model(y, at.p, at.q), at);
    }
}

// Gaps at the start, in the start-up of the recursions, alone and in a block, and at the end: the
// carried predictions are functions of the parameters, and their derivatives must flow on.
TEST_P(CostFunctorDerivatives, JetsMatchThroughGaps) {
    Vector y = contaminated_series();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const int t : {0, 1, 40, 90, 91, 92, 93, 94, 150, 199}) {
        y[t] = nan;
    }
    for (const auto& at : points) {
        SCOPED_TRACE(at.name);
        GetParam().check(arma_model(y, at.p, at.q), at);
    }
}

INSTANTIATE_TEST_SUITE_P(AllEstimators, CostFunctorDerivatives, ::testing::ValuesIn(functors),
                         [](const ::testing::TestParamInfo<functor_case>& info) {
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace quorvel
