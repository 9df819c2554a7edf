/*
 * Exercises the fitting path piece by piece: the map between solver coordinates and model
 * coefficients, the standardised problem, the solver options, the least-squares fit and its
 * failure cases. Control runs from an arma_model through sarima_model and problem to a
 * Hannan-Rissanen start, which solve refines with a cost functor; estimators::ols covers that path
 * in one call. Tests that assemble the path by hand do so to replace one piece, such as the cost,
 * the iteration limit or the start.
 */
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "estimators/all.hpp"
#include "quorvel/filters/classical.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

// The zero defaults leave out the seasonal part, so non-seasonal tests pass p and q alone.
model_orders orders_of(int p, int q, int seasonal_p = 0, int seasonal_q = 0, int period = 0) {
    model_orders orders;
    orders.p = p;
    orders.q = q;
    orders.seasonal_p = seasonal_p;
    orders.seasonal_q = seasonal_q;
    orders.period = period;
    return orders;
}

TEST(ParameterMap, WithoutSeasonsTheFactorsAreThePolynomialsBitForBit) {
    const parameter_map map(orders_of(2, 1));
    // Blocks come in the order AR, MA, mean when there is no season, so p = 2 and q = 1 give sizes
    // 2, 1, 1.
    EXPECT_EQ(map.block_sizes(), (std::vector<int>{2, 1, 1}));
    const arma_params start{(Vector(2) << 0.5, -0.3).finished(), (Vector(1) << 0.4).finished(),
                            1.5};
    const std::vector<Vector> coordinates = map.coordinates(start);
    ASSERT_EQ(coordinates.size(), 3u);
    EXPECT_EQ(coordinates[0], region_coordinates(start.phi));
    // The MA factor uses the AR region map with its sign reversed, because 1 + theta B = 1 -
    // (-theta) B. The way back below negates again.
    EXPECT_EQ(coordinates[1], region_coordinates(-start.theta));
    EXPECT_EQ(coordinates[2][0], 1.5);
    const arma_params back = map.parameters(coordinates);
    EXPECT_EQ(back.phi, stationary_coefficients(coordinates[0].data(), 2));
    EXPECT_EQ(back.theta, -stationary_coefficients(coordinates[1].data(), 1));
    EXPECT_EQ(back.mu, 1.5);

    // Empty factors are never read.
    const parameter_map white(orders_of(0, 0));
    const double mu = 4.0;
    // The mean keeps its place as the third block even when both orders are zero. Reading either
    // null block would crash the test.
    const std::vector<const double*> sparse = {nullptr, nullptr, &mu};
    const expanded_params<double> params = white.expand(sparse.data());
    EXPECT_EQ(params.phi.size(), 0);
    EXPECT_EQ(params.theta.size(), 0);
    EXPECT_EQ(params.mu, 4.0);

    // theta has the right length for q = 1, but phi has length 1 where p = 2 needs 2, so the phi
    // length alone must trigger the throw.
    EXPECT_THROW(map.coordinates({Vector(1), Vector(1), 0.0}), std::invalid_argument);
}

// (1 - a B)(1 - A B^4) = 1 - a B - A B^4 + a A B^5 and (1 + b B)(1 + C B^4) = 1 + b B + C B^4 + b C
// B^5.
TEST(ParameterMap, SeasonalFactorsMultiplyIntoTheExpandedPolynomials) {
    const parameter_map map(orders_of(1, 1, 1, 1, 4));
    EXPECT_EQ(map.block_sizes(), (std::vector<int>{1, 1, 1, 1, 1}));
    // The expanded length is the regular order plus the seasonal order times the period: 1 + 1 * 4
    // = 5.
    EXPECT_EQ(map.ar_length(), 5);
    EXPECT_EQ(map.ma_length(), 5);
    const double a = 0.5;
    const double big_a = -0.3;
    const double b = 0.4;
    const double big_c = 0.6;
    // Region coordinates: the AR factors' partial autocorrelations, the MA factors' negated.
    const double x[] = {std::atanh(a), std::atanh(-b), std::atanh(big_a), std::atanh(-big_c), 2.0};
    // Block order is AR, MA, seasonal AR, seasonal MA, mean. Each holds one coordinate here, so
    // consecutive elements of x serve as the blocks.
    const double* blocks[] = {&x[0], &x[1], &x[2], &x[3], &x[4]};
    const expanded_params<double> params = map.expand(blocks);
    // Lags 2 and 3 stay zero, and lag 5 holds the cross term: -0.5 * -0.3 = 0.15 here and 0.4 *
    // 0.6 = 0.24 in theta.
    const Vector phi = (Vector(5) << a, 0.0, 0.0, big_a, -a * big_a).finished();
    const Vector theta = (Vector(5) << b, 0.0, 0.0, big_c, b * big_c).finished();
    EXPECT_TRUE(params.phi.isApprox(phi, 1e-15));
    EXPECT_TRUE(params.theta.isApprox(theta, 1e-15));
    EXPECT_EQ(params.mu, 2.0);

    // The jets carry the same values, and the derivative of phi_5 = -a A in the seasonal AR
    // coordinate is -a (1 - A^2).
    jet jx[5];
    for (int k = 0; k < 5; ++k) {
        jx[k] = jet(x[k]);
    }
    // Only the seasonal AR coordinate gets a derivative seed, so v[0] of any output is the
    // derivative in that coordinate.
    jx[2].v[0] = 1.0;
    const jet* jet_blocks[] = {&jx[0], &jx[1], &jx[2], &jx[3], &jx[4]};
    const expanded_params<jet> live = map.expand(jet_blocks);
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(live.phi[j].a, params.phi[j]);
        EXPECT_EQ(live.theta[j].a, params.theta[j]);
    }
    // A = tanh(x) has derivative 1 - A^2, so the expected value is -0.5 * (1 - 0.09) = -0.455.
    EXPECT_NEAR(live.phi[4].v[0], -a * (1.0 - big_a * big_a), 1e-15);

    // Seasonal factors start at zero: the expanded start is the regular one.
    const arma_params start{(Vector(1) << a).finished(), (Vector(1) << b).finished(), 0.0};
    // The start holds only the regular coefficients, one each, while the parameters that come back
    // have the expanded length 5.
    const arma_params at_start = map.parameters(map.coordinates(start));
    EXPECT_TRUE(at_start.phi.isApprox((Vector(5) << a, 0.0, 0.0, 0.0, 0.0).finished(), 1e-15));
    EXPECT_TRUE(at_start.theta.isApprox((Vector(5) << b, 0.0, 0.0, 0.0, 0.0).finished(), 1e-15));
}

TEST(SolverOptions, LineSearchWithDefaults) {
    // StopsAtTheIterationLimitWithoutConvergence takes these same options and lowers only the
    // iteration limit.
    const ceres::Solver::Options options = make_solver_options();
    EXPECT_EQ(options.minimizer_type, ceres::LINE_SEARCH);
    EXPECT_EQ(options.line_search_direction_type, ceres::LBFGS);
    EXPECT_EQ(options.max_num_iterations, 50);
    EXPECT_EQ(options.function_tolerance, 1e-6);
    EXPECT_EQ(options.num_threads, 1);
    EXPECT_FALSE(options.minimizer_progress_to_stdout);
}

TEST(Problem, FitsTheSeriesStandardisedByTheModelsLocationAndScale) {
    // The factor 40 puts the series near 800, far from location 0 and scale 1, so skipped
    // standardisation would show.
    const arma_model m(testing::simulate_arma({0.6}, {0.3}, 20.0, 300, 8) * 40.0, 1, 1);
    const sarima_model model(m);
    const problem pb(model);
    // Must hold before going on, since the lines below dereference standard.arma.
    ASSERT_TRUE(pb.arma_form());
    EXPECT_EQ(pb.standard.arma->mu, 0.0);
    EXPECT_EQ(pb.standard.arma->sigma, 1.0);
    EXPECT_TRUE(pb.standard.arma->y.isApprox(((m.y.array() - m.mu) / m.sigma).matrix(), 1e-15));
    // Its own median and scale are 0 and 1, so the stored ones are the series' own.
    const arma_model rebuilt(pb.standard.arma->y, 1, 1);
    EXPECT_NEAR(rebuilt.mu, 0.0, 1e-12);
    EXPECT_NEAR(rebuilt.sigma, 1.0, 1e-9);
}

TEST(Ols, FinalCostIsTheSumOfSquaredResidualsAtTheEstimate) {
    const arma_model m(testing::simulate_arma({0.6}, {0.3}, 2.0, 500, 8), 1, 1);
    const arma_fit fit = estimators::ols(m);
    // The fit points at the caller's model, not at the standardised one, so the model has to
    // outlive any use of this pointer.
    EXPECT_EQ(fit.model, &m);
    EXPECT_EQ(fit.result.method, estimation_method::ols);
    EXPECT_TRUE(fit.result.convergence);
    EXPECT_FALSE(fit.result.report.empty());
    // Residuals are recomputed on the caller's series. They scale with sigma, so a cost found on
    // the standardised series differs from this sum by a factor of sigma squared, and final_cost
    // must include it.
    const Vector e =
        classical_residuals<double>(m, fit.params.phi, fit.params.theta, fit.params.mu);
    EXPECT_NEAR(fit.result.final_cost, e.squaredNorm(), 1e-9 * e.squaredNorm());
    ASSERT_TRUE(fit.initial_result.has_value());
    EXPECT_EQ(fit.initial_result->method, estimation_method::hannan_rissanen);
    // Fitted on the standardised series, so the start agrees with the one of the caller's series
    // up to rounding.
    const arma_fit start = hannan_rissanen_fit(m);
    EXPECT_NEAR(fit.initial_params->phi[0], start.params.phi[0], 1e-12);
    EXPECT_NEAR(fit.initial_params->theta[0], start.params.theta[0], 1e-12);
    // phi and theta do not depend on location or scale, but the mean has to be mapped back to the
    // caller's units.
    EXPECT_NEAR(fit.initial_params->mu, start.params.mu, 1e-12);
    // The wide tolerance allows for sampling error in 500 observations, not for solver error.
    EXPECT_NEAR(fit.params.phi[0], 0.6, 0.15);
    EXPECT_NEAR(fit.params.theta[0], 0.3, 0.15);
}

TEST(Ols, WhiteNoiseEstimatesTheMean) {
    const Vector y = testing::simulate_arma({}, {}, 3.0, 200, 4);
    const arma_model m(y, 0, 0);
    const arma_fit fit = estimators::ols(m);
    EXPECT_EQ(fit.params.phi.size(), 0);
    EXPECT_EQ(fit.params.theta.size(), 0);
    // With no AR or MA terms the residuals are y - mu, and their sum of squares is smallest at the
    // sample mean.
    EXPECT_NEAR(fit.params.mu, y.mean(), 1e-8);
}

// A functor whose objective is infinite everywhere: the fit must not claim convergence.
struct infinite_cost {
    template <typename T>
    bool operator()(const vector_t<T>&, const vector_t<T>&, const T&, const vector_t<T>&,
                    T* residual) const {
        residual[0] = T(std::numeric_limits<double>::infinity());
        // Returning true presents the infinity as a valid evaluation; in Ceres, false would signal
        // a failed one, which is a different path.
        return true;
    }
};

TEST(Frame, NonFiniteFinalCostIsNeverConvergence) {
    const arma_model m(testing::simulate_arma({0.5}, {}, 0.0, 50, 2), 1, 0);
    const sarima_model model(m);
    const problem pb(model);
    const start_point start = hannan_rissanen_start(pb, false);
    const standard_fit fit =
        solve(pb, start.params, start.result, new infinite_cost, estimation_method::ols);
    EXPECT_FALSE(fit.result.convergence);
    EXPECT_TRUE(std::isinf(fit.result.final_cost));
}

TEST(Frame, StopsAtTheIterationLimitWithoutConvergence) {
    const arma_model m(testing::simulate_arma({0.6}, {0.3}, 0.0, 300, 21), 1, 1);
    const sarima_model model(m);
    const problem pb(model);
    ceres::Solver::Options options = make_solver_options();
    // One step from the start is too few to meet the tolerances, so the run ends on the limit. The
    // parameters and the report must still be filled in.
    options.max_num_iterations = 1;
    const start_point start = hannan_rissanen_start(pb, false);
    const standard_fit fit = solve(pb, start.params, start.result, new ols::cost{pb.standard},
                                   estimation_method::ols, options);
    EXPECT_FALSE(fit.result.convergence);
    EXPECT_EQ(fit.params.phi.size(), 1);
    EXPECT_NE(fit.result.report.find("Termination"), std::string::npos);
}

TEST(Frame, MismatchedStartIsRejectedBeforeTheSolver) {
    const arma_model m(testing::simulate_arma({}, {}, 0.0, 50, 2), 1, 1);
    const sarima_model model(m);
    const problem pb(model);
    sarima_params start = hannan_rissanen_start(pb, false).params;
    // The model has q = 1, so a theta of length 3 cannot fit. Only the length matters, as resize
    // leaves the entries unset.
    start.theta.resize(3);
    EXPECT_THROW(solve(pb, start, std::nullopt, new ols::cost{pb.standard}, estimation_method::ols),
                 std::invalid_argument);
}

TEST(ValidateModel, NamesTheInconsistentField) {
    const arma_model good(testing::simulate_arma({}, {}, 0.0, 30, 2), 1, 1);
    // Each entry pairs a field name with a lambda that spoils a copy of the good model. model.n
    // appears twice because the mismatch can come from either side: n = 31 against 30 values, or
    // 10 values against n = 30.
    struct {
        const char* field;
        void (*spoil)(arma_model&);
    } cases[] = {
        {"model.n", [](arma_model& m) { m.n = 31; }},
        {"model.n", [](arma_model& m) { m.y = m.y.head(10).eval(); }},
        {"model.p", [](arma_model& m) { m.p = -1; }},
        {"model.r", [](arma_model& m) { m.r = 0; }},
        {"model.y", [](arma_model& m) { m.y[4] = std::numeric_limits<double>::infinity(); }},
        {"model.y",
         [](arma_model& m) {
             // Clearing y and n together keeps them consistent, so the error must name the empty y
             // rather than n.
             m.y = Vector();
             m.n = 0;
         }},
        {"model.sigma", [](arma_model& m) { m.sigma = std::nan(""); }},
    };
    for (const auto& c : cases) {
        arma_model m = good;
        c.spoil(m);
        try {
            estimators::ols(m);
            // Reached only if the fit did not throw. An exception of another type escapes the
            // catch and fails the test as well.
            ADD_FAILURE() << "accepted a model with a bad " << c.field;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
}

TEST(SolverLogging, ToleratesAHostThatInitialisedGlogFirst) {
    // Run in a fresh process: glog aborts on a second InitGoogleLogging, which is exactly what
    // must not happen when the host initialised it before the first fit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two fits run in the child, so a repeated call is covered too. The explicit exit is required,
    // since a death test fails if its statement simply returns.
    EXPECT_EXIT(
        {
            google::InitGoogleLogging("host");
            const arma_model m(testing::simulate_arma({0.5}, {}, 0.0, 100, 2), 1, 0);
            estimators::ols(m);
            estimators::ols(m);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel
