/*
 * Checks that the method table agrees with itself and with its lookups by tag and by estimator
 * name. An unknown name gives a null pointer, whereas a tag out of range throws.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "quorvel/registry.hpp"

namespace quorvel {
namespace {

TEST(Registry, EveryMethodHasItsRowAndEveryEstimatorItsName) {
    std::set<std::string> names;
    // Taken by reference because the next check compares addresses: a copy would fail it, as would
    // two rows sharing one method.
    for (const method_entry& row : method_registry()) {
        EXPECT_EQ(&method_info(row.method), &row);
        // Fit, estimator name and summary are set together or not at all.
        EXPECT_EQ(row.fit == nullptr, row.estimator == nullptr) << row.tag;
        EXPECT_EQ(row.fit == nullptr, row.summary == nullptr) << row.tag;
        if (row.estimator != nullptr) {
            EXPECT_EQ(estimator_named(row.estimator), &row);
            EXPECT_TRUE(names.insert(row.estimator).second) << row.estimator;
        }
        // Only the robust methods have a loss other than the Gaussian one, and a filter other than
        // the plain classical recursion.
        EXPECT_EQ(row.loss != efficiency_loss::none, row.robust) << row.tag;
        // One direction only: a robust method may use the classical filter too.
        if (!row.robust) {
            EXPECT_EQ(row.filter, filter_kind::classical) << row.tag;
        }
    }
    // Adding or removing a named estimator means changing this count.
    EXPECT_EQ(names.size(), 6u);
}

TEST(Registry, UnknownNamesAndTagsAreRefused) {
    EXPECT_EQ(estimator_named("lad"), nullptr);
    EXPECT_EQ(estimator_named(""), nullptr);
    EXPECT_EQ(estimator_named("bmm"), nullptr);  // a tag, not an estimator's name
    // method_count is one past the last valid tag.
    EXPECT_THROW(method_info(static_cast<estimation_method>(method_count)), std::invalid_argument);
    EXPECT_THROW(method_info(static_cast<estimation_method>(-1)), std::invalid_argument);
}

TEST(Registry, FilterNames) {
    EXPECT_STREQ(filter_name(filter_kind::classical), "classical");
    EXPECT_STREQ(filter_name(filter_kind::bip), "bip");
    EXPECT_STREQ(filter_name(filter_kind::robust), "robust");
}

}  // namespace
}  // namespace quorvel
