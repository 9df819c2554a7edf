// The one list of estimation methods.
//
// Every estimation_method tag a fit can carry has a row: the six estimators the module exposes
// (with their fit functions), and the estimates that only occur as a start or as a candidate of
// another estimator (Hannan-Rissanen, BIP-S, and the BIP-MM refinement, which is the row of the
// bip_mm estimator). What depends on the method (the filter its residuals are judged by, the loss
// of its efficiency factor, whether it is robust, its names) is read from here, so that a new
// estimator is one row beside its own source file.
#pragma once

#include <array>
#include <string_view>

#include "quorvel/types.hpp"

namespace quorvel {

// The filter whose residuals show what an estimate saw (diagnostics/trusted_filter.hpp).
enum class filter_kind { classical, bip, robust };

// The loss whose E psi^2 / (E psi')^2 scales the Gaussian covariance of an estimate
// (diagnostics/information.hpp): none (OLS, MLE: the factor is 1), the optimal rho at tuning 1
// (MM-type), the same rho at the S scale's tuning (S-type), or the tau estimator's combination.
enum class efficiency_loss { none, optimal, s_scale, tau };

struct sarima_model;
struct sarima_fit;

// Fits a model of any orders (estimators.hpp).
using estimator_function = sarima_fit (*)(const sarima_model&);

struct method_entry {
    estimation_method method;
    const char* tag;         // the enumerator's name in Python: "bmm"
    const char* estimator;   // the module function that fits it, "bip_mm"; nullptr if none
    const char* title;       // as a person reads it: "BIP-MM", "filtered tau"
    const char* summary;     // first line of the estimator's docstring; nullptr if no estimator
    estimator_function fit;  // nullptr if no estimator
    filter_kind filter;
    efficiency_loss loss;
    bool robust;
};

inline constexpr std::size_t method_count = 8;

// In the order of the estimation_method values; the estimators among them are in the order of
// increasing robustness.
const std::array<method_entry, method_count>& method_registry();

const method_entry& method_info(estimation_method method);

// The row whose estimator is called `name`; nullptr if there is none.
const method_entry* estimator_named(std::string_view name);

// "classical", "bip" or "robust".
const char* filter_name(filter_kind kind);

}  // namespace quorvel
