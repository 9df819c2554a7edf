#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "quorvel/simulation.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

using testing::vec;

struct check_case {
    const char* name;
    bool moving_average;  // invertibility_check of theta rather than stationarity_check of phi
    std::vector<double> coefficients;
    bool accepted;
};

const check_case check_cases[] = {
    {"AR root 2", false, {0.5}, true},
    {"AR root on the unit circle", false, {1.0}, false},
    {"AR root inside", false, {1.5}, false},
    {"MA root -1 on the unit circle", true, {1.0}, false},
    {"MA root 2", true, {-0.5}, true},
    {"AR white noise", false, {0.0}, true},
    {"AR(2) roots 1.17 and -2.84", false, {0.5, 0.3}, true},
    {"AR(2) real root inside (sum above 1)", false, {0.5, 0.6}, false},
    {"AR(2) roots +-1", false, {0.0, 1.0}, false},
    {"MA(2) complex roots +-2i", true, {0.0, 0.25}, true},
    {"MA(2) complex roots of modulus 1/sqrt(0.8)", true, {0.0, 0.8}, true},
    {"MA(2) complex roots inside", true, {0.0, 1.25}, false},
    {"AR NaN", false, {nan}, false},
    {"AR(2) NaN leading", false, {0.5, nan}, false},
    {"MA(2) NaN inner", true, {nan, 0.3}, false},
    {"AR(2) infinite", false, {0.5, -inf}, false},
    {"AR(2) trailing zero judged as AR(1)", false, {0.5, 0.0}, true},
    {"AR(4) two trailing zeros", false, {0.5, 0.3, 0.0, -0.0}, true},
    {"AR(2) trailing zero, unit root", false, {1.0, 0.0}, false},
    {"MA(3) trailing zeros, root inside", true, {2.0, 0.0, 0.0}, false},
    {"AR(2) all zero", false, {0.0, 0.0}, true},
};

class RootCheck : public ::testing::TestWithParam<check_case> {};

TEST_P(RootCheck, StrictlyOutsideTheUnitCircle) {
    const check_case& c = GetParam();
    const Vector coefficients = vec(c.coefficients);
    const bool accepted =
        c.moving_average ? invertibility_check(coefficients) : stationarity_check(coefficients);
    EXPECT_EQ(accepted, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, RootCheck, ::testing::ValuesIn(check_cases),
                         [](const ::testing::TestParamInfo<check_case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(RootCheck, EmptyCoefficientsPass) {
    EXPECT_TRUE(stationarity_check(Vector()));
    EXPECT_TRUE(invertibility_check(Vector()));
}

// The step-down test against the roots themselves, on random polynomials of degree 1 to 12 whose
// smallest root modulus is not within rounding of 1.
TEST(RootCheck, AgreesWithThePolynomialRoots) {
    std::mt19937_64 engine(17);
    std::uniform_real_distribution<double> coefficient(-1.2, 1.2);
    int compared = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const Eigen::Index degree = 1 + trial % 12;
        Vector phi(degree);
        for (Eigen::Index j = 0; j < degree; ++j) {
            phi[j] = coefficient(engine) / static_cast<double>(j + 1);
        }
        Vector c(degree + 1);
        c[0] = 1.0;
        c.tail(degree) = -phi;
        const double smallest = polynomial_roots(c).cwiseAbs().minCoeff();
        if (std::abs(smallest - 1.0) < 1e-6) {
            continue;
        }
        ++compared;
        EXPECT_EQ(stationarity_check(phi), smallest > 1.0) << phi.transpose();
        EXPECT_EQ(invertibility_check(-phi), smallest > 1.0) << phi.transpose();
    }
    EXPECT_GT(compared, 1900);
}

// A long AR polynomial is judged without its roots: 1 - 1e-4 (z + ... + z^400) has them all
// outside the unit circle, and one coefficient more than 1 in sum puts a root inside.
TEST(RootCheck, LongPolynomials) {
    EXPECT_TRUE(stationarity_check(Vector::Constant(400, 1e-4)));
    EXPECT_FALSE(stationarity_check(Vector::Constant(400, 2.6e-3)));
    EXPECT_TRUE(invertibility_check(Vector::Constant(400, -1e-4)));
}

// Sorted by real part, then imaginary part, so that the comparison ignores the solver's order.
std::vector<std::complex<double>> sorted_roots(const Vector& c) {
    const Eigen::VectorXcd roots = polynomial_roots(c);
    std::vector<std::complex<double>> out(roots.data(), roots.data() + roots.size());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.real() < b.real() || (a.real() == b.real() && a.imag() < b.imag());
    });
    return out;
}

TEST(PolynomialRoots, RealAndComplexRoots) {
    // 1 - 0.5 z - 0.3 z^2: z = (-0.5 -+ sqrt(1.45)) / 0.6.
    const auto quadratic = sorted_roots(vec({1.0, -0.5, -0.3}));
    ASSERT_EQ(quadratic.size(), 2u);
    EXPECT_NEAR(quadratic[0].real(), (-0.5 - std::sqrt(1.45)) / 0.6, 1e-12);
    EXPECT_NEAR(quadratic[1].real(), (-0.5 + std::sqrt(1.45)) / 0.6, 1e-12);
    EXPECT_EQ(quadratic[0].imag(), 0.0);
    EXPECT_EQ(quadratic[1].imag(), 0.0);
    // 1 + 0.25 z^2: z = -+2i.
    const auto pair = sorted_roots(vec({1.0, 0.0, 0.25}));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NEAR(pair[0].imag(), -2.0, 1e-12);
    EXPECT_NEAR(pair[1].imag(), 2.0, 1e-12);
    EXPECT_NEAR(pair[0].real(), 0.0, 1e-12);
    // (z - 1)(z - 2)(z + 3) = 6 - 7 z + 0 z^2 + z^3.
    const auto cubic = sorted_roots(vec({6.0, -7.0, 0.0, 1.0}));
    ASSERT_EQ(cubic.size(), 3u);
    EXPECT_NEAR(cubic[0].real(), -3.0, 1e-12);
    EXPECT_NEAR(cubic[1].real(), 1.0, 1e-12);
    EXPECT_NEAR(cubic[2].real(), 2.0, 1e-12);
}

TEST(PolynomialRoots, DegreeOneAndTrailingZeros) {
    ASSERT_EQ(polynomial_roots(vec({1.0, -0.5})).size(), 1);
    EXPECT_EQ(polynomial_roots(vec({1.0, -0.5}))[0], std::complex<double>(2.0, 0.0));
    const Eigen::VectorXcd reduced = polynomial_roots(vec({1.0, -0.5, 0.0, -0.0}));
    ASSERT_EQ(reduced.size(), 1);
    EXPECT_EQ(reduced[0], std::complex<double>(2.0, 0.0));
    EXPECT_EQ(polynomial_roots(vec({1.0, 0.0, 0.0})).size(), 0);
    EXPECT_EQ(polynomial_roots(vec({1.0})).size(), 0);
}

TEST(PolynomialRoots, NonFiniteCoefficientsGiveNaNRoots) {
    for (const Vector& c : {vec({1.0, nan}), vec({1.0, -0.5, nan}), vec({1.0, inf, 0.3}),
                            vec({1.0, -1.0, -1e-320})}) {
        const Eigen::VectorXcd roots = polynomial_roots(c);
        ASSERT_EQ(roots.size(), c.size() - 1);
        for (Eigen::Index i = 0; i < roots.size(); ++i) {
            EXPECT_TRUE(std::isnan(std::abs(roots[i]))) << c.transpose();
        }
    }
}

// Reference values from tests/python/reference/simulation_reference.py, a pure-Python
// recomputation of MT19937-64 and of the polar method. Draws and series are compared bit for bit:
// forming w without the fused multiply-add already changes the last bit of some draws.
TEST(Engine, StandardEngineIsTheReferenceMersenneTwister) {
    std::mt19937_64 engine;  // default seed 5489
    EXPECT_EQ(engine(), 14514284786278117030ULL);
    EXPECT_EQ(engine(), 4620546740167642908ULL);
    std::mt19937_64 all_ones(0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(all_ones(), 478026398904862820ULL);
    EXPECT_EQ(all_ones(), 13243134898385798468ULL);
}

TEST(UnitInterval, RoundsOnceAndStaysBelowOne) {
    const double below_one = 1.0 - 0x1p-53;
    EXPECT_EQ(unit_interval(0), 0.0);
    EXPECT_EQ(unit_interval(1), 0x1p-64);
    EXPECT_EQ(unit_interval(1ULL << 63), 0.5);
    // 2^53 + 1 and 2^53 + 3 lie halfway between doubles: ties go to the even neighbour.
    EXPECT_EQ(unit_interval((1ULL << 53) + 1), 0x1p-11);
    EXPECT_EQ(unit_interval((1ULL << 53) + 3), ((1ULL << 53) + 4) * 0x1p-64);
    EXPECT_EQ(unit_interval(0xFFFFFFFFFFFFF800ULL), below_one);  // exactly 1 - 2^-53
    EXPECT_EQ(unit_interval(0xFFFFFFFFFFFFFC00ULL), below_one);  // rounds to 1
    EXPECT_EQ(unit_interval(0xFFFFFFFFFFFFFFFFULL), below_one);
}

struct draws_case {
    std::int32_t seed;
    std::vector<double> expected;
};

// Seed 42 and -1 each reject one pair among their first draws; -1 and -2^31 check the sign
// extension of the seed.
const draws_case draws_cases[] = {
    {42,
     {0.7049882664208599, 1.2938204232729367, -0.5740948067202616, 0.39797739618378886,
      -1.9066853448304646, 1.1185550524574792, -0.7241229319089416}},
    {-1,
     {0.017139730712107382, -0.5638354224912387, 0.04081817013879566, 0.7304306565592713,
      -0.7581960257262238, -1.5036816877410883, -0.0082531528547154}},
    {2147483647,
     {-0.5015147219817702, -0.9423304144956756, 0.8895298020812863, 2.2501033650358986,
      0.5374744188661665, -0.41978765949627717, -0.37031592961036053}},
    {-2147483647 - 1,
     {-0.019679331083087562, -0.2977587267083818, 0.21799634614244373, 0.3841095538726243,
      0.5994541839130392, 0.949909881040341, 1.0069616998040076}},
};

TEST(NormalDraws, MatchTheReferenceAlgorithm) {
    for (const draws_case& c : draws_cases) {
        normal_draws draws(c.seed);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(draws(), c.expected[i]) << "seed " << c.seed << ", draw " << i;
        }
    }
}

TEST(Simulate, MatchesTheReferenceRecursion) {
    const Vector x = simulate(vec({0.7}), vec({-0.3}), 10.0, 6, Vector(), 3, 42);
    const std::vector<double> expected = {9.896637184608368, 7.901567465540258, 10.221657881784799,
                                          9.095471069603175, 8.09181962457248,  9.126960620908303};
    ASSERT_EQ(x.size(), 6);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i], expected[static_cast<std::size_t>(i)]) << i;
    }
}

struct supplied_case {
    const char* name;
    std::vector<double> phi;
    std::vector<double> theta;
    double mu;
    std::vector<double> e;
    std::vector<double> expected;
};

// burn_in = 0: the process starts at rest, r + 1 values mu with innovations 0, all discarded; then
// x_t = ((c + e_t) + AR) + MA by hand.
const supplied_case supplied_cases[] = {
    // c = 1; x1 = 1 + 1 + 0.5 * 2, x2 = 1 + 2 + 0.5 * 3 + 0.4 * 1, x3 = 1 + 3 + 0.5 * 4.9 + 0.4 *
    // 2,
    // x4 = 1 - 1 + 0.5 * 7.25 + 0.4 * 3, x5 = 1 + 0.5 + 0.5 * 4.825 + 0.4 * (-1).
    {"ARMA(1, 1)", {0.5}, {0.4}, 2.0, {1.0, 2.0, 3.0, -1.0, 0.5}, {3.0, 4.9, 7.25, 4.825, 3.5125}},
    {"white noise around mu", {}, {}, 3.0, {1.0, 2.0, -1.0}, {4.0, 5.0, 2.0}},
    // c = 0: x1 = 1, x2 = 1 + 0.5 * 1 + 0.3 * 1, x3 = 1 + 0.5 * 1.8 + 0.2 * 1 + 0.3 * 1,
    // x4 = 1 + 0.5 * 2.4 + 0.2 * 1.8 + 0.3, x5 = 1 + 0.5 * 2.86 + 0.2 * 2.4 + 0.3.
    {"ARMA(2, 1)", {0.5, 0.2}, {0.3}, 0.0, {1.0, 1.0, 1.0, 1.0, 1.0}, {1.0, 1.8, 2.4, 2.86, 3.21}},
    {"MA(3) shorter than r + 1", {}, {0.1, 0.1, 0.1}, 1.0, {1.0, 1.0, 1.0}, {2.0, 2.1, 2.2}},
};

TEST(Simulate, SuppliedInnovationsWithoutBurnInAreDeterministic) {
    for (const supplied_case& c : supplied_cases) {
        const Vector e = vec(c.e);
        const int n = static_cast<int>(e.size());
        for (int seed : {1, -1, 0, 2147483647}) {
            const Vector x = simulate(vec(c.phi), vec(c.theta), c.mu, n, e, 0, seed);
            ASSERT_EQ(x.size(), n) << c.name;
            for (int i = 0; i < n; ++i) {
                EXPECT_DOUBLE_EQ(x[i], c.expected[static_cast<std::size_t>(i)])
                    << c.name << ", value " << i << ", seed " << seed;
            }
        }
    }
}

// A burn-in shorter than r + 1 would return values of the start, the mean itself; it is lengthened
// to r + 1, and the draws continue where that burn-in leaves them.
TEST(Simulate, NoValuePredatesTheRecursion) {
    const Vector phi = vec({0.5, -0.2});
    const Vector theta = vec({0.3, 0.2, 0.1});
    const Vector lengthened = simulate(phi, theta, 5.0, 10, Vector(), 4, 9);
    for (int burn_in : {0, 1, 3}) {
        const Vector x = simulate(phi, theta, 5.0, 10, Vector(), burn_in, 9);
        EXPECT_EQ(x, lengthened) << "burn_in " << burn_in;
    }
    EXPECT_TRUE((lengthened.array() != 5.0).all()) << lengthened.transpose();
    // AR(150) with the default burn-in of 100, and an AR(200) of tiny coefficients, which used to
    // return 51 values of mu and a constant series.
    const Vector high = simulate(Vector::Constant(150, 1e-3), Vector(), 2.0, 100, Vector(), 100, 3);
    EXPECT_TRUE((high.array() != 2.0).all());
    const Vector tiny = simulate(Vector::Constant(200, 1e-4), Vector(), 0.0, 100, Vector(), 100, 1);
    EXPECT_GT(tiny.maxCoeff() - tiny.minCoeff(), 1.0);
    // With innovations supplied and a burn-in, the lengthened burn-in is drawn from seed + 1.
    const Vector e = Vector::LinSpaced(6, -1.0, 1.0);
    EXPECT_EQ(simulate(phi, theta, 5.0, 6, e, 2, 9), simulate(phi, theta, 5.0, 6, e, 4, 9));
}

// Sizes and values refused before anything is allocated, with the exception type a caller can
// tell them apart by.
TEST(Simulate, RefusesImpossibleSizesAndPoisonedValues) {
    enum class refusal { negative_size, invalid_argument, bad_alloc };
    struct refusal_case {
        const char* name;
        double mu;
        int n;
        Vector e;
        int burn_in;
        refusal expected;
        const char* message;
    };
    const refusal_case cases[] = {
        {"negative n", 0.0, -1, Vector(), 10, refusal::negative_size, "n must be non-negative"},
        {"negative burn_in", 0.0, 10, Vector(), -5, refusal::negative_size,
         "burn_in must be non-negative"},
        {"burn_in above the limit", 0.0, 10, Vector(), max_burn_in + 1, refusal::invalid_argument,
         "burn_in must be at most 1000000"},
        {"total beyond 32 bits", 0.0, std::numeric_limits<int>::max(), Vector(), 1,
         refusal::bad_alloc, ""},
        {"infinite mu", inf, 10, Vector(), 10, refusal::invalid_argument, "mu must be finite"},
        {"NaN mu", nan, 10, Vector(), 10, refusal::invalid_argument, "mu must be finite"},
        {"NaN in e", 0.0, 3, vec({1.0, nan, 2.0}), 0, refusal::invalid_argument, "but e[1] is nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            simulate(vec({0.5}), Vector(), c.mu, c.n, c.e, c.burn_in, 1);
            ADD_FAILURE() << "accepted";
        } catch (const negative_size_error& error) {
            EXPECT_EQ(c.expected, refusal::negative_size);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(c.expected, refusal::invalid_argument);
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(c.expected, refusal::bad_alloc);
        }
    }
    EXPECT_EQ(simulate(Vector(), Vector(), 0.0, 1, Vector(), max_burn_in, 1).size(), 1);
}

}  // namespace
}  // namespace quorvel
