/*
 * Checks the robust rho and psi functions, their summing sweeps, the median and the M-scale, both
 * for plain doubles and for jets, which carry derivative slots beside the value. Tables pair each
 * function with its counterparts, and the tests loop over them: doubles are held against
 * written-out numbers or formulas, jets against the doubles and against finite differences. The
 * M-scale tests build on the rest, since a scale starts from a median and is iterated with a rho
 * until it settles. Some tests pass in a constant rho that counts its calls, which exposes the
 * number of passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "quorvel/robust.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

using testing::central_difference;
using testing::variable;

// Ordered comparisons with NaN are false, so a NaN input shows which branch a function falls
// through to: rho_optimal gives its flat 3.25, psi_huber gives -k.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// One row of the value table. Both pointers must name the same function, because the jet result is
// compared with the double result and not only with the expected number.
struct scalar_case {
    const char* name;
    double (*f)(const double&);
    jet (*f_jet)(const jet&);
    double x;
    double expected;
    // Absolute, and passed to EXPECT_NEAR, so 0.0 demands exact equality. It is used where a
    // branch returns a constant or the arithmetic is exact.
    double tolerance;
};

// psi_huber takes its bound as a second argument and so does not fit the one-argument pointers of
// the table; the wrapper fixes the bound at 1.345.
double psi_huber_1345(const double& x) {
    return psi_huber(x, 1.345);
}
// Keep the bound equal to the one in the double wrapper, or the jet and double values of the same
// row part beyond the bound.
jet psi_huber_1345_jet(const jet& x) {
    return psi_huber(x, 1.345);
}

// Values at and around every branch point, and the non-finite inputs.
const scalar_case scalar_cases[] = {
    {"rho_optimal at 0", rho_optimal<double>, rho_optimal<jet>, 0.0, 0.0, 0.0},
    {"rho_optimal at 2 (quadratic)", rho_optimal<double>, rho_optimal<jet>, 2.0, 2.0, 0.0},
    {"rho_optimal at -2", rho_optimal<double>, rho_optimal<jet>, -2.0, 2.0, 0.0},
    {"rho_optimal at 2.5", rho_optimal<double>, rho_optimal<jet>, 2.5, 2.9484453125, 1e-12},
    {"rho_optimal at 3", rho_optimal<double>, rho_optimal<jet>, 3.0, 3.25, 1e-12},
    {"rho_optimal above 3", rho_optimal<double>, rho_optimal<jet>, 3.0000001, 3.25, 0.0},
    {"rho_optimal of NaN", rho_optimal<double>, rho_optimal<jet>, nan, 3.25, 0.0},
    {"rho_optimal of -inf", rho_optimal<double>, rho_optimal<jet>, -inf, 3.25, 0.0},
    {"psi_optimal at 1.5", psi_optimal<double>, psi_optimal<jet>, 1.5, 1.5, 0.0},
    {"psi_optimal at 2", psi_optimal<double>, psi_optimal<jet>, 2.0, 2.0, 0.0},
    {"psi_optimal at 2.5", psi_optimal<double>, psi_optimal<jet>, 2.5, 1.436875, 1e-12},
    {"psi_optimal at -2.5", psi_optimal<double>, psi_optimal<jet>, -2.5, -1.436875, 1e-12},
    {"psi_optimal at 3", psi_optimal<double>, psi_optimal<jet>, 3.0, 0.0, 1e-12},
    {"psi_optimal above 3", psi_optimal<double>, psi_optimal<jet>, 3.0000001, 0.0, 0.0},
    {"psi_optimal of NaN", psi_optimal<double>, psi_optimal<jet>, nan, 0.0, 0.0},
    {"psi_optimal of inf", psi_optimal<double>, psi_optimal<jet>, inf, 0.0, 0.0},
    {"rho_s at 0.81 (= 2 c)", rho_s<double>, rho_s<jet>, 0.81, 2.0, 1e-12},
    {"rho_s beyond 3 c", rho_s<double>, rho_s<jet>, 1.3, 3.25, 0.0},
    {"rho_s of NaN", rho_s<double>, rho_s<jet>, nan, 3.25, 0.0},
    {"psi_s at 0.3", psi_s<double>, psi_s<jet>, 0.3, (0.3 / 0.405) / 0.405, 1e-12},
    {"psi_s of NaN", psi_s<double>, psi_s<jet>, nan, 0.0, 0.0},
    {"rho_bisquare at 0", rho_bisquare<double>, rho_bisquare<jet>, 0.0, 0.0, 0.0},
    {"rho_bisquare at c", rho_bisquare<double>, rho_bisquare<jet>, 1.55, 1.0, 1e-12},
    {"rho_bisquare at c / 2", rho_bisquare<double>, rho_bisquare<jet>, 0.775, 0.578125, 1e-12},
    {"rho_bisquare beyond c", rho_bisquare<double>, rho_bisquare<jet>, 2.0, 1.0, 0.0},
    {"rho_bisquare of NaN", rho_bisquare<double>, rho_bisquare<jet>, nan, 1.0, 0.0},
    {"psi_bisquare at c / 2", psi_bisquare<double>, psi_bisquare<jet>, 0.775, 1.6875 / 1.55, 1e-12},
    {"psi_bisquare beyond c", psi_bisquare<double>, psi_bisquare<jet>, 2.0, 0.0, 0.0},
    {"psi_bisquare of NaN", psi_bisquare<double>, psi_bisquare<jet>, nan, 0.0, 0.0},
    {"rho_tau at 0", rho_tau<double>, rho_tau<jet>, 0.0, 0.0, 0.0},
    {"rho_tau at 2.8", rho_tau<double>, rho_tau<jet>, 2.8, 0.9677846528, 1e-12},
    {"rho_tau just above 2.8", rho_tau<double>, rho_tau<jet>, 2.8000001, 1.0, 0.0},
    {"rho_tau of NaN", rho_tau<double>, rho_tau<jet>, nan, 1.0, 0.0},
    {"psi_tau at 1", psi_tau<double>, psi_tau<jet>, 1.0, 0.3172, 1e-12},
    {"psi_tau at -2.8", psi_tau<double>, psi_tau<jet>, -2.8, 0.021023744, 1e-12},
    {"psi_tau just above 2.8", psi_tau<double>, psi_tau<jet>, 2.8000001, 0.0, 0.0},
    {"psi_tau of NaN", psi_tau<double>, psi_tau<jet>, nan, 0.0, 0.0},
    {"psi_huber inside", psi_huber_1345, psi_huber_1345_jet, -1.0, -1.0, 0.0},
    {"psi_huber at k", psi_huber_1345, psi_huber_1345_jet, 1.345, 1.345, 0.0},
    {"psi_huber above k", psi_huber_1345, psi_huber_1345_jet, 5.0, 1.345, 0.0},
    {"psi_huber below -k", psi_huber_1345, psi_huber_1345_jet, -5.0, -1.345, 0.0},
    {"psi_huber of NaN", psi_huber_1345, psi_huber_1345_jet, nan, -1.345, 0.0},
    {"psi_huber of +inf", psi_huber_1345, psi_huber_1345_jet, inf, 1.345, 0.0},
    {"psi_huber of -inf", psi_huber_1345, psi_huber_1345_jet, -inf, -1.345, 0.0},
};

// The expected numbers can be worked by hand. For rho_bisquare at 0.775, half of c = 1.55, the
// ratio is 0.5 and 1 - (1 - 0.25)^3 = 0.578125; its slope there is 6 * 0.5 * 0.75^2 / 1.55 =
// 1.6875 / 1.55. For rho_s at 0.81 the ratio is 0.81 / 0.405 = 2, and 2^2 / 2 = 2.
TEST(RhoPsi, ValuesAtBranchPointsForDoubleAndJet) {
    for (const auto& c : scalar_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.f(c.x), c.expected, c.tolerance);
        // The seeded slot plays no part here; only the value of the jet is read.
        const jet j = c.f_jet(variable(c.x, 2));
        if (std::isnan(c.x)) {
            // For NaN input the jet must hit the constant of the table exactly, so a NaN that
            // survives into the value fails.
            EXPECT_EQ(j.a, c.expected);
        } else {
            // Compared with the double function and not with the table, so the row's looser
            // tolerance does not hide a difference between the two instances.
            EXPECT_DOUBLE_EQ(j.a, c.f(c.x));
        }
    }
}

// Uses only the functions and names of the table; the x and expected columns are ignored, so rows
// that share a function repeat the same check.
TEST(RhoPsi, JetDerivativesMatchFiniteDifferences) {
    // Points inside each smooth piece, away from the branch points.
    const double points[] = {-2.7, -2.2, -1.0, -0.3, 0.0, 0.4, 1.3, 1.9, 2.3, 2.9, 3.5};
    for (const auto& c : scalar_cases) {
        SCOPED_TRACE(c.name);
        for (double x : points) {
            // Only slot 1 is seeded, so the derivative must arrive there and the other three slots
            // must stay exactly zero.
            const jet j = c.f_jet(variable(x, 1));
            const double fd = central_difference([&](double v) { return c.f(v); }, x);
            // The tolerance is relative for slopes above 1 in size and an absolute 1e-6 below
            // that, so that a zero slope on a flat piece can still pass.
            EXPECT_NEAR(j.v[1], fd, 1e-6 * std::max(1.0, std::abs(fd))) << "at x = " << x;
            EXPECT_EQ(j.v[0], 0.0);
            EXPECT_EQ(j.v[2], 0.0);
            EXPECT_EQ(j.v[3], 0.0);
        }
    }
}

TEST(RhoPsi, ConstantBranchesCarryZeroDerivatives) {
    // Each of these inputs lies on a flat piece of all six functions below, where a careless chain
    // rule could produce 0 * inf or NaN.
    const double beyond[] = {3.5, -4.0, nan, inf};
    for (double x : beyond) {
        for (jet value :
             {rho_optimal(variable(x)), psi_optimal(variable(x)), rho_s(variable(x)),
              rho_bisquare(variable(x)), rho_tau(variable(x)), psi_huber(variable(x), 1.55)}) {
            // isZero is false for a NaN slot too, so this rejects both a leftover slope and a NaN.
            EXPECT_TRUE(value.v.isZero()) << "at x = " << x;
        }
    }
    // The value 2.0 is past c = 1.55 for the bisquare but still on the quadratic piece of
    // rho_optimal, so it is tested for the bisquare alone.
    EXPECT_TRUE(rho_bisquare(variable(2.0)).v.isZero());
}

TEST(RhoPsi, QuadraticPieceAndPsiAreTheChainRule) {
    // Exact slots on the quadratic piece: d/dx (x^2 / 2) = x, and psi returns the jet unchanged.
    const jet x = variable(1.5, 3);
    EXPECT_EQ(rho_optimal(x).v[3], 1.5);
    EXPECT_EQ(psi_optimal(x).v[3], 1.0);
    // rho_s scales its argument by 1 / 0.405 before the optimal rho.
    const jet y = variable(0.3, 0);
    // The ratio 0.3 / 0.405 is about 0.741, below 2 and so on the quadratic piece. The slope of
    // rho there is the ratio itself, and the inner derivative divides by 0.405 once more, giving
    // about 1.829.
    EXPECT_NEAR(rho_s(y).v[0], (0.3 / 0.405) / 0.405, 1e-12);
}

// Ties each psi to the jet derivative of its rho. A coefficient changed in only one of the two
// shows up here, with no finite-difference error to blur it.
TEST(RhoPsi, ScaleDerivativesAreTheDerivativesOfTheirRho) {
    for (double x : {-1.6, -1.2, -0.9, -0.5, 0.0, 0.2, 0.6, 1.0, 1.4, 1.5, 2.0}) {
        EXPECT_NEAR(psi_s(x), rho_s(variable(x)).v[0], 1e-12) << "at x = " << x;
        EXPECT_NEAR(psi_bisquare(x), rho_bisquare(variable(x)).v[0], 1e-12) << "at x = " << x;
        EXPECT_NEAR(psi_tau(x), rho_tau(variable(x)).v[0], 1e-12) << "at x = " << x;
    }
}

TEST(IntegerPower, AgreesWithPowAndCarriesTheDerivative) {
    for (double x : {-2.9, -1.0, -0.37, 0.0, 0.81, 1.55, 2.5, 1e5}) {
        const double expected[] = {1.0,
                                   x,
                                   std::pow(x, 2.0),
                                   std::pow(x, 3.0),
                                   std::pow(x, 4.0),
                                   std::pow(x, 5.0),
                                   std::pow(x, 6.0),
                                   std::pow(x, 7.0),
                                   std::pow(x, 8.0)};
        // The exponent is a template argument, so the nine powers have to be listed and cannot
        // come from the loop over k.
        const double values[] = {ipow<0>(x), ipow<1>(x), ipow<2>(x), ipow<3>(x), ipow<4>(x),
                                 ipow<5>(x), ipow<6>(x), ipow<7>(x), ipow<8>(x)};
        for (int k = 0; k <= 8; ++k) {
            // The bound is purely relative. At x = 0 it is zero for k of 1 and above, so those
            // powers must be exactly 0, and ipow<0>(0) must be 1.
            EXPECT_NEAR(values[k], expected[k], 1e-15 * std::abs(expected[k]))
                << "x = " << x << ", k = " << k;
        }
        // The derivative of x^3 is 3 x^2; at x = -1 slot 1 must therefore be 3.
        const jet cube = ipow<3>(variable(x, 1));
        EXPECT_NEAR(cube.v[1], 3.0 * x * x, 1e-15 * 3.0 * x * x);
        // Exact equality: the jet instance must round its value just as the double instance does.
        EXPECT_EQ(ipow<7>(variable(x, 2)).a, ipow<7>(x));
    }
}

TEST(RhoVectors, ElementwiseAndEmpty) {
    Vector v(4);
    // For rho_s these divide by 0.405 to 0, about 1.23, about 2.47 and about 24.7, which reaches
    // the quadratic, the middle and the flat piece.
    v << 0.0, 0.5, 1.0, 10.0;
    const Vector s = rho_s_vector<double>(v);
    const Vector b = rho_bisquare_vector<double>(v);
    const Vector base_values = base::rho(v);
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        EXPECT_EQ(s[i], rho_s(v[i]));
        EXPECT_EQ(b[i], rho_bisquare(v[i]));
    }
    EXPECT_EQ(base_values[0], 0.0);
    // base::rho is a bisquare with c = 1.547645. At 1 it gives about 0.8024, while c = 1.55 would
    // give about 0.8011, so swapping the two constants fails here.
    EXPECT_NEAR(base_values[2], 1.0 - std::pow(1.0 - std::pow(1.0 / 1.547645, 2), 3), 1e-15);
    EXPECT_EQ(base_values[3], 1.0);
    // A NaN residual counts as an extreme one and takes the maximum, 1, instead of spreading NaN
    // into a mean.
    EXPECT_EQ(base::rho(Vector(1, 1) = Vector::Constant(1, nan))[0], 1.0);
    // Empty input must come back as an empty vector, for doubles and jets alike.
    EXPECT_EQ(rho_s_vector<double>(Vector()).size(), 0);
    EXPECT_EQ(rho_bisquare_vector<jet>(vector_t<jet>()).size(), 0);
    EXPECT_EQ(base::rho(Vector()).size(), 0);
}

// Pairs a sweep over an array with the scalar rho and psi it must reproduce.
struct sweep_case {
    const char* name;
    scale_rho sweep;
    double (*rho)(const double&);
    double (*psi)(const double&);
};

const sweep_case sweep_cases[] = {
    {"rho_s", rho_s_scale, rho_s<double>, psi_s<double>},
    {"rho_bisquare", rho_bisquare_scale, rho_bisquare<double>, psi_bisquare<double>},
    {"rho_optimal", rho_optimal_scale, rho_optimal<double>, psi_optimal<double>},
    {"rho_tau", rho_tau_scale, rho_tau<double>, psi_tau<double>},
};

TEST(ScaleRho, SweepsEqualTheScalarFunctionsAtEveryLength) {
    // Every piece of each rho, its branch points, the non-finite residuals, and lengths that leave
    // 0, 1, 2 and 3 residuals after the last full group of four.
    const double points[] = {0.0, 0.3,  -0.8, 1.55, -1.6, 2.0, 2.4,  -2.9, 3.0,
                             3.7, -25., 0.81, 1.2,  -0.6, inf, -inf, nan,  2.52};
    // Differs from 1 so that a forgotten division by the scale is noticed. It also puts 2.52 at
    // about 2.8, where rho_tau changes branch.
    const double scale = 0.9;
    for (const auto& c : sweep_cases) {
        SCOPED_TRACE(c.name);
        // Only the length 18 reaches the non-finite points: the infinities, at indices 14 and 15,
        // end the fourth full group, and the NaN, at index 16, falls among the two residuals left
        // over.
        for (Eigen::Index n : {0, 1, 2, 3, 5, 6, 7, 18}) {
            SCOPED_TRACE(n);
            const Vector r = Eigen::Map<const Vector>(points, n);
            double expected_sum = 0.0;
            double expected_weighted = 0.0;
            // Filled with -1 beforehand so that an entry the sweep fails to write does not match
            // psi by accident.
            Vector slopes = Vector::Constant(n, -1.0);
            // slopes does two jobs in one pass: it writes psi(r / scale) into the output array and
            // returns the sum of slope times r.
            const double weighted = c.sweep.slopes(r.data(), n, scale, slopes.data());
            for (Eigen::Index i = 0; i < n; ++i) {
                expected_sum += c.rho(r[i] / scale);
                const double slope = c.psi(r[i] / scale);
                // Both are the one definition of the loss: the same operations, bit for bit.
                EXPECT_EQ(slopes[i], slope) << "at r = " << r[i];
                // On an infinite residual psi is 0, and 0 * inf is NaN. Leaving out zero slopes
                // keeps the expected sum finite, and the sweep has to do the equivalent.
                if (slope != 0.0) {
                    expected_weighted += slope * r[i];
                }
            }
            // The sum may be formed in another order, so only rounding may differ. The 1 in the
            // bound keeps it usable when the sum is zero, as at n = 0.
            EXPECT_NEAR(c.sweep.sum(r.data(), n, scale), expected_sum, 1e-13 * (1 + expected_sum));
            EXPECT_NEAR(weighted, expected_weighted, 1e-13 * (1 + std::abs(expected_weighted)));
        }
    }
}

TEST(ScaleRho, JetSumIsTheDoubleSumWithChainRuleSlots) {
    // Slots: a common shift of r, a common scaling of r, a change of the scale; slot 3 holds NaN
    // on an infinite residual, where rho is flat, and must not leak into the sum.
    const Vector r = testing::simulate_arma({0.4}, {0.3}, 0.0, 101, 5) * 2.0;
    for (const auto& c : sweep_cases) {
        SCOPED_TRACE(c.name);
        // The scale is seeded in slot 2, the slot the residuals leave untouched.
        const jet scale = variable(1.3, 2);
        vector_t<jet> rj = testing::to_jets(r);
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            rj[i].v[0] = 1.0;
            // The derivative of r (1 + d) with respect to d is r, so this slot describes a common
            // scaling.
            rj[i].v[1] = r[i];
        }
        // Set after the loop, so this residual still has nonzero slots 0 and 1. They must add
        // nothing, because rho is flat at infinity.
        rj[7].a = inf;
        rj[7].v[3] = nan;
        Vector with_inf = r;
        with_inf[7] = inf;
        const jet total = sum_rho<jet>(rj, scale, c.sweep);
        EXPECT_EQ(total.a, sum_rho<double>(with_inf, scale.a, c.sweep));
        // No other residual carries slot 3, so the sum is exactly 0 unless the NaN is multiplied
        // in, since 0 * NaN is NaN.
        EXPECT_EQ(total.v[3], 0.0);
        // Recomputes the double sum after a step d: direction 0 shifts r, 1 scales it, and 2 keeps
        // r and moves the scale instead.
        const auto sum_at = [&](double d, int direction) {
            Vector moved = direction == 0 ? Vector(r.array() + d) : Vector(r * (1.0 + d));
            if (direction == 2) {
                moved = r;
            }
            // moved is built from the finite r, so the infinite residual has to be put back to
            // match the jets.
            moved[7] = inf;
            return sum_rho<double>(moved, scale.a + (direction == 2 ? d : 0.0), c.sweep);
        };
        for (int direction = 0; direction < 3; ++direction) {
            const double fd =
                central_difference([&](double d) { return sum_at(d, direction); }, 0.0, 1e-6);
            // With W the sum of psi times r over the finite residuals, the scaling slot is W / 1.3
            // and the scale slot is -W / 1.3^2. A wrong sign or a missing division by the scale
            // fails here.
            EXPECT_NEAR(total.v[direction], fd, 1e-6 * std::max(1.0, std::abs(fd)))
                << "direction " << direction;
        }
        // At a zero scale every r / s is infinite or NaN: a flat rho, no slots.
        const jet at_zero = sum_rho<jet>(rj, variable(0.0, 2), c.sweep);
        EXPECT_TRUE(at_zero.v.isZero()) << at_zero.v.transpose();
    }
}

TEST(Median, OddEvenSingleAndEmpty) {
    EXPECT_EQ(median<double>((Vector(3) << 3, 1, 2).finished()), 2.0);
    // An even count averages the two middle values: sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
    EXPECT_EQ(median<double>((Vector(4) << 4, 1, 3, 2).finished()), 2.5);
    EXPECT_EQ(median<double>((Vector(1) << 7).finished()), 7.0);
    // Sorted, this is 0, 1, 5, 5, 5, 9; both middle entries are 5, so ties need no special care.
    EXPECT_EQ(median<double>((Vector(6) << 5, 5, 1, 9, 5, 0).finished()), 5.0);
    EXPECT_THROW(median<double>(Vector()), std::invalid_argument);
}

TEST(Median, JetCarriesTheMiddleDerivatives) {
    vector_t<jet> v(4);
    v << variable(4.0, 0), variable(1.0, 1), variable(3.0, 2), variable(2.0, 3);
    // The middle entries are 2.0, seeded in slot 3, and 3.0, seeded in slot 2. Each has weight one
    // half, and the outer entries have none.
    const jet m = median(v);
    EXPECT_EQ(m.a, 2.5);
    EXPECT_EQ(m.v[0], 0.0);
    EXPECT_EQ(m.v[1], 0.0);
    EXPECT_EQ(m.v[2], 0.5);
    EXPECT_EQ(m.v[3], 0.5);
}

TEST(Median, NaNEntriesAreOrderedLastWithoutUndefinedBehaviour) {
    Vector v(5);
    v << nan, 1.0, nan, 3.0, 2.0;
    // NaN entries count towards the length: the order is 1, 2, 3, NaN, NaN, and the middle one is
    // 3. A plain less-than is no valid sort order once NaN is present.
    EXPECT_EQ(median<double>(v), 3.0);
    Vector big = Vector::LinSpaced(1001, 0.0, 1000.0);
    // Makes 334 of the 1001 entries NaN. Only completion is checked, not the value.
    for (Eigen::Index i = 0; i < big.size(); i += 3) {
        big[i] = nan;
    }
    EXPECT_NO_THROW(median<double>(big));
}

TEST(MedianAndMScale, OneSortGivesTheMedianAndTheScaleAboutIt) {
    const rho_function<double> bisquare = rho_bisquare_vector<double>;
    for (Eigen::Index n : {1, 2, 7, 40}) {
        SCOPED_TRACE(n);
        const Vector y = testing::simulate_arma({0.5}, {}, 3.0, n, 17);
        const auto [location, scale] = median_and_m_scale(y, bisquare);
        EXPECT_EQ(location, median<double>(y));
        // With n = 1 the centred value is 0 and so is the scale. The relative bound below is then
        // zero too, and both computations must return exactly 0.
        const Vector centred = y.array() - location;
        // The scale sums in ascending order of y, the direct call in time order.
        EXPECT_NEAR(scale, m_scale<double>(centred, 0.5, bisquare), 1e-13 * scale);
        // Each caller keeps its own rho: the model's bisquare has c = 1.547645, the filter's 1.55.
        if (n > 2) {
            EXPECT_NE(median_and_m_scale(y, base::rho).second, scale);
        }
    }
    EXPECT_THROW(median_and_m_scale(Vector(), bisquare), std::invalid_argument);
}

// A rho_function maps a whole vector at once, unlike the scale_rho sweeps. These two must stay
// defined above scale_rho_cases, which copies them during initialisation.
const rho_function<double> rho_s_fn = rho_s_vector<double>;
const rho_function<double> rho_bisquare_fn = rho_bisquare_vector<double>;

TEST(MScale, SolvesTheDefiningEquation) {
    const Vector r = testing::simulate_arma({}, {}, 0.0, 500, 7);
    // The scale s solves mean(rho(r / s)) = b. Here b = 1.625 is half of 3.25, the maximum of
    // rho_s, just as 0.5 is half the maximum of the bisquare.
    const double s = m_scale<double>(r, 1.625, rho_s_fn);
    const double mean_rho = rho_s_vector<double>(r / s).mean();
    EXPECT_NEAR(mean_rho, 1.625, 1e-4);
    // The bisquare scale with b = 0.5 is consistent for the standard deviation of normal data.
    EXPECT_NEAR(m_scale<double>(r, 0.5, rho_bisquare_fn), 1.0, 0.15);
}

TEST(MScale, ZeroMedianOfAbsoluteValuesGivesZero) {
    Vector r = Vector::Zero(7);
    r[0] = 3.0;
    r[3] = -1.0;
    // Five of the seven values are zero, so the median of |r|, from which the iteration starts, is
    // zero. The result must be exactly 0 and not come from dividing by that start.
    EXPECT_EQ(m_scale<double>(r, 1.625, rho_s_fn), 0.0);
    EXPECT_EQ(m_scale<double>(Vector::Zero(5), 0.5, rho_bisquare_fn), 0.0);
}

TEST(MScale, ScaleEquivariant) {
    const Vector r = testing::simulate_arma({0.5}, {}, 0.0, 300, 11);
    const double s = m_scale<double>(r, 1.625, rho_s_fn);
    for (double factor : {1e-3, 0.5, 4.0, 1e5}) {
        const Vector scaled = r * factor;
        // The start is proportional to the data and the stopping rule looks at the relative
        // change, so each factor goes through the same passes. That is why 1e-9 can be asked
        // although the iteration itself stops at 1e-6.
        EXPECT_NEAR(m_scale<double>(scaled, 1.625, rho_s_fn), factor * s, 1e-9 * factor * s);
    }
}

TEST(MScale, StopsAfterOneHundredPasses) {
    // A rho whose mean never settles: the iteration keeps changing s by far more than 1e-6, so
    // the cap decides. Every pass doubles s (m = 4 b), so the result is the start times 2^100.
    int calls = 0;
    // The vector arrives by value, so overwriting it does not touch the residuals. Every entry
    // becomes 2, and with b = 0.5 a pass gives sqrt(s^2 * 2 / 0.5) = 2 s.
    const rho_function<double> growing = [&calls](Vector v) {
        ++calls;
        v.setConstant(4.0 * 0.5);
        return v;
    };
    Vector r(3);
    r << 1.0, -2.0, 3.0;
    // The median of |1|, |-2|, |3| is 2, and the start divides it by 0.6745.
    const double start = 2.0 / 0.6745;
    const double s = m_scale<double>(r, 0.5, growing);
    EXPECT_EQ(calls, 100);
    EXPECT_DOUBLE_EQ(s, start * std::pow(2.0, 100));
}

TEST(MScale, RelativeChangeOfExactlyTheToleranceStops) {
    // One residual r0 makes the start s = r0 / 0.6745 = 3 * 2^-20 / 1e-6 exactly, and a rho that
    // returns the constant m makes the first pass s_new = sqrt(s^2 m / 0.5). The values were found
    // by search so that s_new = s + 3 * 2^-20 and |s_new - s| / s rounds to exactly 1e-6; one ulp
    // more of m moves the change above the tolerance.
    const double r0 = 1.9297599792480469;
    const double at_tolerance = 0.5000010000005;
    const double start = r0 / 0.6745;
    // Checks the premise in floating point. If the constants rounded differently, the case would
    // no longer sit on the boundary, so the test ends here instead of reporting a misleading
    // failure.
    ASSERT_EQ(start, 3.0 * 0x1p-20 / 1e-6);
    // The grouping of this expression matters: another order of the same operations may round
    // differently and miss the boundary.
    const double first_pass = std::sqrt(start * start * at_tolerance / 0.5);
    ASSERT_EQ(std::abs(first_pass - start) / start, 1e-6);

    struct stop_case {
        double m;
        bool stops_after_one_pass;
    };
    for (const stop_case c :
         {stop_case{at_tolerance, true}, stop_case{std::nextafter(at_tolerance, 1.0), false}}) {
        SCOPED_TRACE(c.m);
        int calls = 0;
        const rho_function<double> constant_rho = [&calls, &c](Vector v) {
            ++calls;
            v.setConstant(c.m);
            return v;
        };
        Vector r(1);
        r << r0;
        const double s = m_scale<double>(r, 0.5, constant_rho);
        if (c.stops_after_one_pass) {
            // A change equal to the tolerance already ends the iteration, and the value returned
            // is the updated scale, not the start.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(s, first_pass);
        } else {
            EXPECT_GT(calls, 1);
        }
    }
}

// rho and values must be two forms of the same function, a sweep and an elementwise version,
// because their scales are compared.
struct scale_rho_case {
    const char* name;
    scale_rho rho;
    rho_function<double> values;
    double b;
};

const scale_rho_case scale_rho_cases[] = {
    {"rho_s", rho_s_scale, rho_s_fn, 1.625},
    {"rho_bisquare", rho_bisquare_scale, rho_bisquare_fn, 0.5},
};

// Residuals whose derivative slots are three directions of change: a common shift, a common
// scaling (the scale follows it exactly), a change of one residual; slot 3 stays constant.
vector_t<jet> residuals_with_directions(const Vector& r) {
    vector_t<jet> rj = testing::to_jets(r);
    for (Eigen::Index i = 0; i < r.size(); ++i) {
        rj[i].v[0] = 1.0;
        rj[i].v[1] = r[i];
    }
    // Needs at least one residual, since it indexes the last one.
    rj[r.size() - 1].v[2] = 1.0;
    return rj;
}

TEST(MScale, JetValueIsTheDoubleScaleAndSlotsMatchFiniteDifferences) {
    const Vector r = testing::simulate_arma({0.3}, {}, 0.0, 200, 3);
    for (const auto& c : scale_rho_cases) {
        SCOPED_TRACE(c.name);
        const rho_function<double>& values = c.values;
        // The sweeps sum in another order than the elementwise rho.
        const double s = m_scale<double>(r, c.b, c.rho);
        EXPECT_NEAR(m_scale<double>(r, c.b, values), s, 1e-13 * s);
        // Differentiating mean(rho(r_i / s)) = b gives ds = s * sum(psi_i dr_i) / sum(psi_i r_i).
        // In the scaling direction dr_i = r_i, so the two sums cancel and slot 1 must equal s.
        const jet sj = m_scale<jet>(residuals_with_directions(r), c.b, c.rho);
        EXPECT_EQ(sj.a, s);
        EXPECT_NEAR(sj.v[1], s, 1e-12 * s);
        EXPECT_EQ(sj.v[3], 0.0);
        // The double iteration stops within 1e-6 of the solution, so the differencing step must
        // be far above that.
        const auto scale_at = [&](double shift, Eigen::Index only) {
            // A negative index shifts all residuals together; otherwise only the named one moves.
            Vector shifted = r;
            if (only < 0) {
                shifted.array() += shift;
            } else {
                shifted[only] += shift;
            }
            return m_scale<double>(shifted, c.b, values);
        };
        // With an error near 1e-6 in each of two scales of size about 1, dividing by twice the
        // step, 0.02, leaves about 1e-4, which the absolute part of the bound allows for.
        const double shift_fd =
            central_difference([&](double d) { return scale_at(d, -1); }, 0.0, 1e-2);
        EXPECT_NEAR(sj.v[0], shift_fd, 2e-3 * std::abs(shift_fd) + 1e-4);
        // One residual out of 200 barely moves the scale, so the step is ten times larger and the
        // relative bound looser.
        const double one_fd =
            central_difference([&](double d) { return scale_at(d, r.size() - 1); }, 0.0, 0.1);
        EXPECT_NEAR(sj.v[2], one_fd, 2e-2 * std::abs(one_fd) + 1e-4);
    }
    EXPECT_THROW(m_scale<double>(Vector(), 1.625, rho_s_fn), std::invalid_argument);
    EXPECT_THROW(m_scale<jet>(vector_t<jet>(), 1.625, rho_s_scale), std::invalid_argument);
}

TEST(MScale, JetSlotsAreZeroWhereTheImplicitStepHasNoDenominator) {
    // More than half of the residuals zero (s = 0, a kink of the scale) and residuals that are all
    // infinite (rho' = 0 everywhere): the value is the double scale, the slots are zero, not NaN.
    Vector mostly_zero = Vector::Zero(7);
    mostly_zero[0] = 3.0;
    mostly_zero[3] = -1.0;
    const Vector cases[] = {mostly_zero, Vector::Zero(4), Vector::Constant(3, inf)};
    for (const auto& c : scale_rho_cases) {
        SCOPED_TRACE(c.name);
        for (const Vector& r : cases) {
            const jet sj = m_scale<jet>(residuals_with_directions(r), c.b, c.rho);
            // EXPECT_EQ fails on NaN, so the all-infinite case must also give a value that
            // compares equal to itself.
            EXPECT_EQ(sj.a, m_scale<double>(r, c.b, c.rho));
            EXPECT_TRUE(sj.v.isZero()) << "slots " << sj.v.transpose();
        }
    }
}

}  // namespace
}  // namespace quorvel
