/*
 * Keeps one compile-time table row per estimation method, with its names, estimator function,
 * filter and loss, and looks rows up by enum value or by estimator name. Lookup by enum is plain
 * indexing, which works only while the rows follow the enum's order; compile-time checks hold the
 * table to that.
 */
#include "quorvel/registry.hpp"

#include <stdexcept>
#include <string>

#include "quorvel/estimators.hpp"

namespace quorvel {

namespace {

using enum_t = estimation_method;
using filter = filter_kind;
using loss = efficiency_loss;

// A new method needs its row at the position of its enum value. The rows with null entries have no
// estimator to call, so code that uses those fields must test them first.
constexpr std::array<method_entry, method_count> registry = {{
    {enum_t::hannan_rissanen, "hannan_rissanen", nullptr, "Hannan-Rissanen", nullptr, nullptr,
     filter::classical, loss::none, false},
    {enum_t::ols, "ols", "ols", "OLS",
     "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator.",
     static_cast<estimator_function>(&estimators::ols), filter::classical, loss::none, false},
    {enum_t::mle, "mle", "mle", "MLE",
     "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE).",
     static_cast<estimator_function>(&estimators::mle), filter::classical, loss::none, false},
    {enum_t::ftau, "ftau", "ftau", "filtered tau",
     "Fit an ARMA(p, q) process using the filtered tau estimator.",
     static_cast<estimator_function>(&estimators::ftau), filter::robust, loss::tau, true},
    {enum_t::s, "s", "s", "S", "Fit an ARMA(p, q) process using the S estimator.",
     static_cast<estimator_function>(&estimators::s), filter::classical, loss::s_scale, true},
    {enum_t::bs, "bs", nullptr, "BIP-S", nullptr, nullptr, filter::bip, loss::s_scale, true},
    {enum_t::mm, "mm", "mm", "MM", "Fit an ARMA(p, q) process using the MM estimator.",
     static_cast<estimator_function>(&estimators::mm), filter::classical, loss::optimal, true},
    {enum_t::bmm, "bmm", "bip_mm", "BIP-MM",
     "Fit an ARMA(p, q) process using the BIP-MM estimator.",
     static_cast<estimator_function>(&estimators::bip_mm), filter::bip, loss::optimal, true},
}};

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < registry.size(); ++i) {
        if (static_cast<std::size_t>(registry[i].method) != i) {
            return false;
        }
    }
    return true;
}
// Without this check a misplaced row would compile and method_info would quietly return another
// method's entry.
static_assert(rows_follow_the_enum(), "method_info indexes the registry by the enum's value");
static_assert(registry.size() == estimation_method_names.size());

}  // namespace

const std::array<method_entry, method_count>& method_registry() {
    return registry;
}

const method_entry& method_info(estimation_method method) {
    const auto index = static_cast<std::size_t>(method);
    // A negative enum value turns into a very large index in the conversion, so this one
    // comparison rejects both ends of the range.
    if (index >= registry.size()) {
        throw std::invalid_argument("unknown estimation method " +
                                    std::to_string(static_cast<int>(method)));
    }
    return registry[index];
}

// Returns null for an unknown name. The match is on the estimator's name, not the method's:
// "bip_mm" finds a row and "bmm" does not.
const method_entry* estimator_named(std::string_view name) {
    for (const method_entry& row : registry) {
        // The null test must come first, because comparing a string_view with a null pointer is
        // undefined.
        if (row.estimator != nullptr && name == row.estimator) {
            return &row;
        }
    }
    return nullptr;
}

const char* filter_name(filter_kind kind) {
    switch (kind) {
        case filter_kind::bip:
            return "bip";
        case filter_kind::robust:
            return "robust";
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a valid string.
        case filter_kind::classical:
            break;
    }
    return "classical";
}

}  // namespace quorvel
