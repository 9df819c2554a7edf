#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "diagnostics/filter_scale.hpp"
#include "diagnostics/power_of_two.hpp"
#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

namespace {

using filter_scale::consistent;
using filter_scale::usable_bound;

// The model in levels as every filter below runs it.
struct level_form {
    Vector ar;
    Vector ma;
    Vector integrated;
    double c = 0.0;  // the recursion constant
    int start = 0;   // the first residual of a recursion in levels
    int horizon = 0;
    Vector filled;  // the levels with the start-up's gaps filled

    explicit level_form(const sarima_fit& fit) {
        const sarima_model& model = fit.model;
        std::tie(ar, ma, integrated) = sarima_polynomials(model, fit.params);
        const double mu = model.include_mean ? fit.params.mu : 0.0;
        c = ar.size() == 0 ? mu : (1.0 - ar.sum()) * mu;
        start = std::min(model.level_start(), model.n);
        horizon =
            anchoring_horizon(static_cast<int>(integrated.size()), static_cast<int>(ma.size()));
        filled = with_start_up_filled(model.y, start);
    }

    Vector bip_residuals(const Vector& levels, double scale) const {
        return bip_level_residuals<double>(levels, integrated, ma, c, scale);
    }
    // The fixed point of the BIP filter's scale on `levels`, from `from`.
    double bip_scale(const Vector& levels, double from) const {
        return filter_scale::self_consistent(
            [&](double scale) { return bip_residuals(levels, scale); }, from, levels, start);
    }
};

// Where a robust filter of a differenced model starts: the start-up levels the backward filter
// rejects (filters/bip.hpp), judged at the self-consistent scale of the BIP filter in levels, and
// that scale. The plain recursion sees each outlier in every difference it enters, and its scale
// would keep 5-scale outliers below the bound. A replacement is made only where it lowers the
// scale of the BIP residuals at that scale.
struct robust_start {
    std::optional<start_up_judgement> judged;
    double scale = 0.0;
};

robust_start judged_levels(const sarima_fit& fit, const level_form& form) {
    const sarima_model& model = fit.model;
    robust_start out;
    out.scale =
        form.bip_scale(form.filled, consistent(classical_residuals_with_constant<double>(
                                                   form.filled, form.integrated, form.ma, form.c),
                                               form.filled, form.start));
    // A BIP-MM estimate starts from its BIP-S stage, whose scale the outliers did not inflate:
    // from there the filter does not settle at a fixed point where their own size keeps the
    // outliers below the bound (and a start-up outlier unjudged).
    if (fit.initial_result && fit.initial_result->method == estimation_method::bs &&
        fit.initial_result->final_cost > 0.0 && std::isfinite(fit.initial_result->final_cost)) {
        out.scale =
            std::fmin(out.scale, form.bip_scale(form.filled, fit.initial_result->final_cost));
    }
    const double reversed_c = (model.differencing_order() % 2 == 0 ? 1.0 : -1.0) * form.c;
    start_up_judgement confirmed = confirmed_start_up(
        form.filled,
        judge_start_up(form.filled, form.integrated, form.ma, reversed_c, out.scale, form.start),
        [&](const Vector& levels) {
            return consistent(form.bip_residuals(levels, out.scale), levels, form.start);
        });
    if (confirmed.rejected.any()) {
        out.scale = form.bip_scale(confirmed.y, out.scale);
        out.judged = std::move(confirmed);
    }
    return out;
}

// The filter of the fit's method run on the levels y at its self-consistent scale, from
// `initial_scale`: residuals, what it carries, and the scale.
void run_filter(const sarima_fit& fit, const level_form& form, const Vector& y, const Vector& plain,
                double initial_scale, double threshold, filtered_series& out) {
    const sarima_model& model = fit.model;
    const method_entry& info = method_info(fit.result.method);
    const auto filter = [&](carry_rule rule, double bound, double scale) {
        return anchored_filter_with_constant(y, form.integrated, form.ma, form.c, rule, bound,
                                             scale, form.horizon);
    };
    if (out.filter == filter_kind::bip) {
        out.scale = filter_scale::self_consistent(
            [&](double s) { return filter(carry_rule::bip, 0.0, s).residuals; }, initial_scale, y,
            form.start);
        if (out.scale > 0.0 && std::isfinite(out.scale)) {
            anchored_residuals filtered = filter(carry_rule::bip, 0.0, out.scale);
            out.residuals = std::move(filtered.residuals);
            out.carried = std::move(filtered.carried);
        } else {
            out.residuals = plain;
            out.carried = model.y;
        }
    } else if (info.robust) {
        const auto run = [&](double s) {
            return filter(carry_rule::hard, usable_bound(s, threshold), s);
        };
        out.scale = filter_scale::self_consistent([&](double s) { return run(s).residuals; },
                                                  initial_scale, y, form.start);
        anchored_residuals filtered = run(out.scale);
        out.residuals = std::move(filtered.residuals);
        out.carried = std::move(filtered.carried);
    } else {
        const bool gaps = has_missing(form.filled);
        const Eigen::Index count = plain.size() - form.start;
        const Eigen::Index observed = gaps ? observed_count(y.tail(count)) : count;
        out.scale = observed > 0 ? power_of_two::root_mean_square(plain.tail(count),
                                                                  static_cast<double>(observed))
                                 : 0.0;
        out.residuals = plain;
        // With no bound the filter keeps every observation and carries each gap's prediction.
        out.carried =
            gaps ? filter(carry_rule::hard, std::numeric_limits<double>::infinity(), 1.0).carried
                 : model.y;
    }
}

// Flags the residuals beyond the bound from the start on; a missing level has no residual, and
// the levels before the first difference none either. The start-up levels the backward filter
// rejected are flagged with their backward residuals and cleaned to their backcasts.
void flag_outliers(const sarima_fit& fit, const Vector& y, double threshold,
                   const std::optional<start_up_judgement>& judged, filtered_series& out) {
    const sarima_model& model = fit.model;
    const bool robust = method_info(fit.result.method).robust;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.scales = Vector::Constant(model.n, out.scale);
    out.outliers = Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(model.n, false);
    out.cleaned = out.carried;
    for (int t = out.start; t < model.n; ++t) {
        if (is_missing(y[t])) {
            out.residuals[t] = nan;
            continue;
        }
        out.outliers[t] = std::abs(out.residuals[t]) > usable_bound(out.scale, threshold);
        if (out.outliers[t] && !robust) {
            out.cleaned[t] = model.y[t] - out.residuals[t];
        }
    }
    out.residuals.head(std::min(model.start, model.n)).setConstant(nan);
    if (judged) {
        for (int t = 0; t < out.start; ++t) {
            if (judged->rejected[t]) {
                out.outliers[t] = true;
                out.residuals[t] = judged->residuals[t];
                out.cleaned[t] = judged->y[t];
                out.carried[t] = judged->y[t];
            }
        }
    }
    for (int t = 0; t < out.start; ++t) {
        if (is_missing(model.y[t])) {
            out.residuals[t] = nan;
        }
    }
}

// The filter of `fit` in the units of its model.
filtered_series filter_in_model_units(const sarima_fit& fit, double threshold);

}  // namespace

filtered_series sarima_filter_residuals(const sarima_fit& fit, double threshold) {
    if (!(threshold > 0.0)) {
        throw std::invalid_argument(
            "the outlier threshold must be a positive number of scales, got " +
            std::to_string(threshold));
    }
    if (fit.model.regressors.cols() > 0) {
        // The filter of the levels less the regression's effect, which is given back to what it
        // carries and cleans.
        validate_sarima_params(fit.model, fit.params, "the parameters");
        const Vector effect = fit.model.regressors * fit.params.beta;
        sarima_fit adjusted = fit;
        adjusted.model.y = fit.model.y - effect;
        adjusted.model.differenced = difference(adjusted.model.y, fit.model.orders);
        adjusted.model.regressors = Eigen::MatrixXd(fit.model.n, 0);
        adjusted.params.beta = Vector();
        filtered_series out = sarima_filter_residuals(adjusted, threshold);
        out.carried += effect;
        out.cleaned += effect;
        return out;
    }
    // The filters' scales and bounds are absolute in places and their sums of squares under- or
    // overflow far from scale 1: there they run on the series scaled by a power of 2 that brings
    // its scale near 1, exactly, and their output is scaled back.
    const int exponent = power_of_two::far_exponent_of(fit.model.sigma);
    if (exponent == 0) {
        return filter_in_model_units(fit, threshold);
    }
    sarima_fit scaled = fit;
    scaled.model.y = power_of_two::times(fit.model.y, -exponent);
    scaled.model.differenced = power_of_two::times(fit.model.differenced, -exponent);
    scaled.model.mu = power_of_two::times(fit.model.mu, -exponent);
    scaled.model.sigma = power_of_two::times(fit.model.sigma, -exponent);
    scaled.params.mu = power_of_two::times(fit.params.mu, -exponent);
    if (scaled.initial_result) {
        // The scale of the S-type stage a robust filter starts from.
        scaled.initial_result->final_cost =
            power_of_two::times(fit.initial_result->final_cost, -exponent);
    }
    filtered_series out = filter_in_model_units(scaled, threshold);
    out.residuals = power_of_two::times(out.residuals, exponent);
    out.carried = power_of_two::times(out.carried, exponent);
    out.cleaned = power_of_two::times(out.cleaned, exponent);
    out.scales = power_of_two::times(out.scales, exponent);
    out.scale = power_of_two::times(out.scale, exponent);
    return out;
}

namespace {

filtered_series filter_in_model_units(const sarima_fit& fit, double threshold) {
    const level_form form(fit);
    const method_entry& info = method_info(fit.result.method);
    const bool robust_in_levels = info.robust && fit.model.differencing_order() > 0;
    const robust_start from = robust_in_levels ? judged_levels(fit, form) : robust_start{};
    const Vector& y = from.judged ? from.judged->y : form.filled;
    const Vector plain =
        classical_residuals_with_constant<double>(y, form.integrated, form.ma, form.c);
    // From the smaller of the two, so that the fixed point is not one where the outliers' own
    // size keeps them below the bound.
    const double initial_scale = robust_in_levels
                                     ? std::fmin(from.scale, consistent(plain, y, form.start))
                                     : consistent(plain, y, form.start);
    filtered_series out;
    out.start = form.start;
    out.filter = info.filter == filter_kind::bip ? filter_kind::bip : filter_kind::classical;
    run_filter(fit, form, y, plain, initial_scale, threshold, out);
    flag_outliers(fit, y, threshold, from.judged, out);
    return out;
}

}  // namespace

}  // namespace quorvel
