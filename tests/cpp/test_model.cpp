/*
 * Checks that a model specification derives its sizes from the series and the orders, and that
 * orders it cannot fit are refused at construction. The first test also builds a model from the
 * same series and orders and compares the two. The last goes the other way, from a model whose
 * fields were assigned afterwards back to a specification.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quorvel/model.hpp"
#include "test_support.hpp"

namespace quorvel {
namespace {

// Fields other than p and q keep their defaults, which mean no differencing: 60 points stay 60
// below.
model_orders arma(int p, int q) {
    model_orders orders;
    orders.p = p;
    orders.q = q;
    return orders;
}

TEST(ModelSpec, DerivesEverySizeOnceFromTheOrders) {
    const Vector y = testing::simulate_arma({0.5}, {}, 1.0, 60, 3);
    const model_spec spec(y, arma(3, 1));
    EXPECT_EQ(spec.n(), 60);
    EXPECT_EQ(spec.ar_length(), 3);
    EXPECT_EQ(spec.ma_length(), 1);
    EXPECT_EQ(spec.start(), 3);
    // The larger of the AR length and the MA length plus one: max(3, 1 + 1) = 3 here, and max(1, 2
    // + 1) = 3 for the ARMA(1, 2) below.
    EXPECT_EQ(spec.state_dimension(), 3);
    EXPECT_EQ(spec.differenced_length(), 60);
    EXPECT_EQ(spec.num_params(), 5);
    EXPECT_TRUE(spec.observed().all());
    EXPECT_EQ(spec.observed().size(), 60);
    EXPECT_EQ(model_spec(y, arma(1, 2)).state_dimension(), 3);

    // arma_model is built from its model_spec and shows the same numbers.
    const arma_model model(y, 3, 1);
    EXPECT_EQ(model.r, spec.start());
    EXPECT_EQ(model.num_params, spec.num_params());
    EXPECT_EQ(model.mu, spec.location());
    EXPECT_EQ(model.sigma, spec.scale());
}

TEST(ModelSpec, DerivesTheSeasonalLengthsAndRefusesOrdersItCannotFit) {
    const Vector y = testing::simulate_arma({}, {}, 0.0, 80, 5);
    model_orders airline = arma(1, 1);
    airline.d = 1;
    airline.seasonal_d = 1;
    airline.seasonal_q = 1;
    airline.period = 12;
    const model_spec spec(y, airline);
    EXPECT_EQ(spec.ar_length(), 1);
    // The seasonal MA adds one period to the lags: 1 + 1 * 12 = 13, so the state needs max(1, 13 +
    // 1) = 14. Differencing costs 1 + 12 points: 80 - 13 = 67.
    EXPECT_EQ(spec.ma_length(), 13);
    EXPECT_EQ(spec.state_dimension(), 14);
    EXPECT_EQ(spec.differenced_length(), 67);
    EXPECT_EQ(spec.num_params(), 4);
    // The unary plus turns each lambda into a plain function pointer; without it the list would
    // hold different types and auto could not deduce one. Each change is applied to a fresh copy,
    // so one bad field at a time causes the throw.
    for (auto change :
         {+[](model_orders& o) { o.period = 1; }, +[](model_orders& o) { o.seasonal_q = -1; },
          +[](model_orders& o) { o.d = -1; }, +[](model_orders& o) { o.seasonal_p = 2; },
          +[](model_orders& o) { o.period = 1 << 30; }}) {
        model_orders orders = airline;
        change(orders);
        EXPECT_THROW(model_spec(y, orders), std::invalid_argument);
    }
    EXPECT_THROW(model_spec(y, arma(-1, 0)), std::invalid_argument);
    EXPECT_THROW(model_spec(Vector(), arma(0, 0)), std::invalid_argument);
}

TEST(ModelSpec, OfAnAssignedModelValidatesItsFieldsAndKeepsItsLocationAndScale) {
    arma_model model(testing::simulate_arma({0.5}, {0.2}, 0.0, 80, 7), 1, 1);
    model.mu = 0.25;
    model.sigma = 2.0;
    const model_spec spec = spec_of(model);
    EXPECT_EQ(spec.location(), 0.25);
    EXPECT_EQ(spec.scale(), 2.0);
    EXPECT_EQ(spec.orders().p, 1);
    EXPECT_EQ(spec.orders().q, 1);
    // r must agree with the orders: 3 does not fit an ARMA(1, 1), although the series is long
    // enough for it.
    model.r = 3;
    EXPECT_THROW(spec_of(model), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
