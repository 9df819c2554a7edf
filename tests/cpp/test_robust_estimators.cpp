/*
 * Checks the robust cost functors and the estimators built on them. The functor tests evaluate an
 * objective at fixed parameters and rebuild it from residuals, a scale and rho. The stage test
 * then runs whole fits on series with outliers and follows the chain: a clipped Hannan-Rissanen
 * start, the S and BIP-S stages, one refinement of each at the smaller of their two scales, and
 * the choice between the refinements. It repeats the last steps by hand in the solver's
 * standardised units and converts the results back to compare them with the public estimator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "estimators/all.hpp"
#include "quorvel/filters.hpp"
#include "quorvel/robust.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::evaluate;
using testing::evaluate_jet;
using testing::vec;

// A series with additive outliers of several sizes, so that standardised residuals reach every
// piece of the rho functions.
Vector contaminated(const std::vector<double>& phi, const std::vector<double>& theta, int n,
                    unsigned seed) {
    Vector y = testing::simulate_arma(phi, theta, 1.0, n, seed);
    for (int t = 13; t < n; t += 29) {
        // Sizes run from 2 to 8 and the sign follows the parity of t: at t = 13 the change is -(2
        // + 6) = -8, at t = 42 it is +(2 + 0) = 2.
        y[t] += (t % 2 == 0 ? 1.0 : -1.0) * (2.0 + (t % 7));
    }
    return y;
}

// Model orders with one parameter point. The lengths of phi and theta must equal p and q.
struct point {
    const char* name;
    int p;
    int q;
    std::vector<double> phi;
    std::vector<double> theta;
    double mu;
};

// The values of mu stay near 1.0, the mean given to the simulated series, so the residuals are not
// dominated by an offset.
const point points[] = {
    {"ARMA(0, 0)", 0, 0, {}, {}, 0.9},
    {"AR(1)", 1, 0, {0.5}, {}, 1.1},
    {"MA(2)", 0, 2, {}, {0.3, -0.2}, 1.0},
    {"ARMA(1, 1)", 1, 1, {0.55}, {0.25}, 0.95},
    {"ARMA(2, 1)", 2, 1, {0.4, 0.1}, {0.3}, 1.05},
    {"ARMA(1, 2)", 1, 2, {0.4}, {0.3, 0.1}, 1.0},
};

// sum_t rho_optimal(residuals_t / scale) / (n - p), written out. The objectives sum in another
// order, so they agree with it to rounding only.
double mean_rho_of(const Vector& residuals, double scale, int n, int p) {
    // Residuals that are zero at the start of the series add rho(0) = 0 to the sum, yet the
    // divisor stays n - p and not the number of nonzero terms.
    double sum = 0.0;
    for (Eigen::Index t = 0; t < residuals.size(); ++t) {
        sum += rho_optimal(residuals[t] / scale);
    }
    return sum / (n - p);
}

TEST(RobustFunctors, ResidualIsTheObjectiveRecomputedFromItsPieces) {
    for (const auto& c : points) {
        SCOPED_TRACE(c.name);
        const arma_model model(contaminated({0.5}, {0.3}, 200, 21), c.p, c.q);
        const Vector phi = vec(c.phi);
        const Vector theta = vec(c.theta);
        const double scale = 0.8;
        const Vector e = classical_residuals<double>(model, phi, theta, c.mu);
        // Exact equality holds because the cost is the M-scale from the same sweep. The mean-type
        // costs below allow for rounding, as they are summed in another order.
        EXPECT_EQ(evaluate(s::cost{model}, phi, theta, c.mu),
                  m_scale<double>(e, 1.625, rho_s_scale));
        const double mm_value = mean_rho_of(e, scale, model.n, c.p);
        EXPECT_NEAR(evaluate(mm::cost{model, scale}, phi, theta, c.mu), mm_value, 1e-14 * mm_value);

        // For the S-type objective the scale inside the filter is not fixed: it is derived from
        // model.sigma and the current phi and theta, so it changes with the parameters.
        const double sigma = bip_innovation_scale<double>(model.sigma, phi, theta);
        const Vector u = bip_residuals<double>(model, phi, theta, c.mu, sigma);
        EXPECT_EQ(evaluate(bip_s::cost{model, model.sigma}, phi, theta, c.mu),
                  m_scale<double>(u, 1.625, rho_s_scale));
        // The MM-type objective uses its fixed scale twice, inside the filter and as the divisor
        // in rho, so the residuals have to be recomputed with it.
        const Vector u_fixed = bip_residuals<double>(model, phi, theta, c.mu, scale);
        const double bmm_value = mean_rho_of(u_fixed, scale, model.n, c.p);
        EXPECT_NEAR(evaluate(bip_mm::cost{model, scale}, phi, theta, c.mu), bmm_value,
                    1e-14 * bmm_value);
    }
}

TEST(RobustFunctors, MmTypeDivisorIsNMinusP) {
    // A scale so small that every nonzero residual is beyond 3 scales: each contributes 3.25, the
    // r leading zeros contribute 0, and the divisor is n - p whatever r is.
    const arma_model model(contaminated({0.5}, {0.3}, 100, 4), 1, 2);
    const Vector phi = vec({0.4});
    const Vector theta = vec({0.3, 0.1});
    const double tiny = 1e-12;
    // With q = 2 the first two of the 100 residuals are zero, leaving 98 terms of 3.25, while the
    // divisor is 100 - 1 = 99. The pure MA model below keeps the 98 terms but divides by 100.
    EXPECT_DOUBLE_EQ(evaluate(mm::cost{model, tiny}, phi, theta, 1.0), 3.25 * 98 / 99);
    EXPECT_DOUBLE_EQ(evaluate(bip_mm::cost{model, tiny}, phi, theta, 1.0), 3.25 * 98 / 99);
    const arma_model ma(model.y, 0, 2);
    EXPECT_DOUBLE_EQ(evaluate(mm::cost{ma, tiny}, Vector(), theta, 1.0), 3.25 * 98 / 100);
}

TEST(RobustFunctors, BmmIsHalfTheMeanSquareWhileResidualsAreBelowTwoScales) {
    const arma_model model(contaminated({0.5}, {0.3}, 200, 8), 1, 1);
    const Vector phi = vec({0.5});
    const Vector theta = vec({0.3});
    const double scale = 20.0;
    const Vector u = bip_residuals<double>(model, phi, theta, 1.0, scale);
    // Guards the premise: up to and including two scales rho is x^2 / 2, so the cost reduces to a
    // sum of squares over 2 scale^2 (n - p).
    ASSERT_LE(u.cwiseAbs().maxCoeff(), 2.0 * scale);
    EXPECT_NEAR(evaluate(bip_mm::cost{model, scale}, phi, theta, 1.0),
                u.squaredNorm() / (2.0 * scale * scale * (model.n - 1)), 1e-15);
}

TEST(RobustFunctors, BipSEqualsSForAnArModelWithoutLargeResiduals) {
    Vector y(150);
    for (int t = 0; t < 150; ++t) {
        // A smooth series bounded by 1.2 in size, without outliers, so that no residual reaches
        // the bounded part of psi.
        y[t] = std::cos(0.3 * t) + 0.2 * std::sin(1.7 * t);
    }
    const arma_model model(y, 1, 0);
    const Vector phi = vec({0.5});
    const double sigma = bip_innovation_scale<double>(model.sigma, phi, Vector());
    // Up to two scales psi returns its argument unchanged, which is the condition under which the
    // filtered and the classical residuals are expected to agree.
    ASSERT_LE(bip_residuals<double>(model, phi, Vector(), 0.1, sigma).cwiseAbs().maxCoeff(),
              2.0 * sigma);
    const double bip_s = evaluate(bip_s::cost{model, model.sigma}, phi, Vector(), 0.1);
    EXPECT_NEAR(bip_s, evaluate(s::cost{model}, phi, Vector(), 0.1), 1e-12 * bip_s);
}

TEST(RobustFunctors, BipObjectivesAcceptMaOrdersOfAHundredAndMore) {
    const Vector y = contaminated({}, {0.5}, 260, 6);
    for (const auto& [p, q] : {std::pair{0, 100}, std::pair{1, 100}, std::pair{0, 120}}) {
        SCOPED_TRACE("p = " + std::to_string(p) + ", q = " + std::to_string(q));
        const arma_model model(y, p, q);
        const Vector phi = Vector::Constant(p, 0.3);
        // The coefficients add up to at most 120 * 0.005 = 0.6, below 1, so the moving average
        // stays invertible even at the largest order.
        const Vector theta = Vector::Constant(q, 0.005);
        for (double scale : {evaluate(bip_s::cost{model, model.sigma}, phi, theta, 1.0),
                             evaluate(bip_mm::cost{model, 0.9}, phi, theta, 1.0)}) {
            EXPECT_TRUE(std::isfinite(scale));
        }
        const jet j = evaluate_jet(bip_s::cost{model, model.sigma}, phi, theta, 1.0);
        EXPECT_NEAR(j.a, evaluate(bip_s::cost{model, model.sigma}, phi, theta, 1.0), 1e-12);
    }
}

// Adds innovation outliers to an AR(1) series: a shock of size w at t0 moves y_{t0 + k} by
// w phi^k, exactly as if the innovation at t0 had been w larger.
Vector with_innovation_outliers(Vector y, double phi) {
    for (int t0 = 20; t0 < y.size(); t0 += 50) {
        // Shocks alternate in sign: +12 at t0 = 20, -12 at 70, +12 at 120.
        const double w = (t0 % 100 == 20 ? 12.0 : -12.0);
        double effect = w;
        for (Eigen::Index t = t0; t < y.size(); ++t) {
            y[t] += effect;
            // With phi = 0.8 a shock of 12 adds 12, then 9.6, then 7.68. Effects of earlier shocks
            // remain and simply add up.
            effect *= phi;
        }
    }
    return y;
}

struct estimation_case {
    const char* name;
    Vector y;
    int p;
    int q;
    // Innovation outliers are bounded only by the classical recursion; additive outliers in an
    // MA model only by the BIP filter.
    estimation_method expected_winner;
};

TEST(RobustEstimators, StagesRecordMethodsStartsAndCosts) {
    const estimation_case cases[] = {
        {"additive outliers in MA(1)", contaminated({}, {0.5}, 300, 12), 0, 1,
         estimation_method::bmm},
        {"innovation outliers in AR(1)",
         with_innovation_outliers(testing::simulate_arma({0.8}, {}, 0.0, 300, 13), 0.8), 1, 0,
         estimation_method::mm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const arma_model model(c.y, c.p, c.q);
        // Every stage runs on the standardised series; the scales it reports are the caller's.
        const double tolerance = 1e-9 * model.sigma;
        const arma_fit start = clipped_hannan_rissanen_fit(model);

        const arma_fit fit_s = estimators::s(model);
        // The fit points at the caller's model, so the model must outlive it.
        EXPECT_EQ(fit_s.model, &model);
        EXPECT_EQ(fit_s.result.method, estimation_method::s);
        EXPECT_EQ(fit_s.initial_result->method, estimation_method::hannan_rissanen);
        EXPECT_TRUE(fit_s.initial_params->theta.isApprox(start.params.theta, 1e-9));
        EXPECT_EQ(fit_s.initial_params->mu, model.mu);
        // The reported cost must be the objective recomputed at the reported parameters in the
        // caller's units, bit for bit.
        EXPECT_EQ(fit_s.result.final_cost,
                  evaluate(s::cost{model}, fit_s.params.phi, fit_s.params.theta, fit_s.params.mu));

        const arma_fit fit_mm = estimators::mm(model);
        EXPECT_EQ(fit_mm.result.method, estimation_method::mm);
        EXPECT_EQ(fit_mm.initial_result->method, estimation_method::s);
        EXPECT_NEAR(fit_mm.initial_result->final_cost, fit_s.result.final_cost, tolerance);
        EXPECT_EQ(fit_mm.initial_params->phi, fit_s.params.phi);
        EXPECT_EQ(fit_mm.initial_params->theta, fit_s.params.theta);
        EXPECT_EQ(fit_mm.initial_params->mu, fit_s.params.mu);
        // The final cost of the S stage is itself a scale, and the MM stage takes it as its fixed
        // scale.
        EXPECT_EQ(fit_mm.result.final_cost,
                  evaluate(mm::cost{model, fit_mm.initial_result->final_cost}, fit_mm.params.phi,
                           fit_mm.params.theta, fit_mm.params.mu));

        // The BIP-S stage, in the solver's units.
        const sarima_model as_model(model);
        const problem pb(as_model);
        const start_point clipped = hannan_rissanen_start(pb, true);
        const standard_fit stage_bs =
            bip_s::stage(pb, pb.standard, {clipped.params}, clipped.result);
        EXPECT_EQ(stage_bs.result.method, estimation_method::bs);
        EXPECT_EQ(stage_bs.initial_result->method, estimation_method::hannan_rissanen);
        // The standardised series has scale 1, hence 1.0 here where the functor in the caller's
        // units takes model.sigma.
        EXPECT_EQ(stage_bs.result.final_cost,
                  criterion_at(bip_s::cost{pb.standard, 1.0}, as_model, stage_bs.params));

        // Both refinements at the smaller scale, and the one with the lower cost.
        const standard_fit stage_s = s::stage(pb);
        // Both refinements must use one common scale; with different scales their costs could not
        // be compared.
        const double scale = std::min(stage_s.result.final_cost, stage_bs.result.final_cost);
        // Scales convert to the caller's units by a factor of model.sigma.
        EXPECT_NEAR(model.sigma * stage_s.result.final_cost, fit_s.result.final_cost, tolerance);
        const standard_fit mm_candidate =
            solve(pb, stage_s.params, stage_s.result, new mm::cost{pb.standard, scale},
                  estimation_method::mm);
        EXPECT_EQ(mm_candidate.initial_result->method, estimation_method::s);
        const standard_fit bmm_candidate =
            solve(pb, stage_bs.params, stage_bs.result, new bip_mm::cost{pb.standard, scale},
                  estimation_method::bmm);
        const standard_fit& better =
            bip_mm::bmm_kept(mm_candidate.result.final_cost, bmm_candidate.result.final_cost)
                ? bmm_candidate
                : mm_candidate;

        const arma_fit fit = estimators::bip_mm(model);
        EXPECT_EQ(fit.model, &model);
        EXPECT_EQ(fit.result.method, c.expected_winner);
        EXPECT_EQ(fit.result.method, better.result.method);
        EXPECT_EQ(fit.initial_result->method, better.initial_result->method);
        EXPECT_EQ(fit.params.phi, better.params.phi);
        EXPECT_EQ(fit.params.theta, better.params.theta);
        // phi and theta do not depend on the units and are compared directly, but mu was centred
        // and scaled, so 0 in the solver's units means model.mu here.
        EXPECT_EQ(fit.params.mu, model.mu + model.sigma * better.params.mu);
        // A mean of rho at a scale that moves with the units: the same value in any units.
        EXPECT_NEAR(fit.result.final_cost, better.result.final_cost, 1e-12);
    }
}

// One pair of costs and whether the BMM candidate must win; equal costs go to BMM.
struct refinement_case {
    double mm_cost;
    double bmm_cost;
    bool bmm_kept;
};

// A candidate whose cost is NaN failed: the other one wins whatever its cost.
TEST(BipMm, TheBetterRefinementSkipsAFailedCandidate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const refinement_case cases[] = {
        {1.0, 2.0, false}, {2.0, 1.0, true},  {1.0, 1.0, true},
        {nan, 1.0, true},  {1.0, nan, false}, {nan, nan, true},
    };
    for (const refinement_case& c : cases) {
        // A bare !(mm < bmm) would get five of the six rows right but keep the failed candidate
        // for {1.0, nan}, so NaN needs its own test. When both costs are NaN, BMM is still
        // returned, so there is always a choice.
        EXPECT_EQ(bip_mm::bmm_kept(c.mm_cost, c.bmm_cost), c.bmm_kept)
            << "mm cost " << c.mm_cost << ", bmm cost " << c.bmm_cost;
    }
}

}  // namespace
}  // namespace quorvel
