#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

namespace {

// As for ARMA fits: the scale is a fixed point of scale -> M-scale(residuals at that scale).
constexpr int max_scale_passes = 50;
constexpr double scale_tolerance = 1e-9;

// The M-scale of the residuals at the observed levels from the start on.
double consistent_scale(const Vector& residuals, const Vector& y, int start) {
    if (start >= residuals.size()) {
        return 0.0;
    }
    const Eigen::Index count = residuals.size() - start;
    if (has_missing(y)) {
        return m_scale<double>(observed_entries<double>(residuals.tail(count), y.tail(count)), 0.5,
                               base::rho);
    }
    return m_scale<double>(residuals.tail(count), 0.5, base::rho);
}

template <typename Run>
double self_consistent_scale(Run run, double scale, const Vector& y, int start) {
    for (int pass = 0; pass < max_scale_passes && scale > 0.0 && std::isfinite(scale); ++pass) {
        const double next = consistent_scale(run(scale), y, start);
        const double change = std::abs(next - scale);
        scale = next;
        if (!(change > scale_tolerance * scale)) {
            break;
        }
    }
    return scale;
}

double usable_bound(double scale, double threshold) {
    return scale > 0.0 && std::isfinite(scale) ? threshold * scale
                                               : std::numeric_limits<double>::infinity();
}

}  // namespace

filtered_series sarima_filter_residuals(const sarima_fit& fit, double threshold) {
    if (!(threshold > 0.0)) {
        throw std::invalid_argument(
            "the outlier threshold must be a positive number of scales, got " +
            std::to_string(threshold));
    }
    const sarima_model& model = fit.model;
    const auto [ar, ma, integrated] = sarima_polynomials(model, fit.params);
    const double mu = model.include_mean ? fit.params.mu : 0.0;
    const double c = ar.size() == 0 ? mu : (1.0 - ar.sum()) * mu;
    const method_entry& info = method_info(fit.result.method);
    const int start = std::min(model.level_start(), model.n);
    const int horizon =
        anchoring_horizon(static_cast<int>(integrated.size()), static_cast<int>(ma.size()));
    const Vector filled = with_start_up_filled(model.y, start);
    const bool gaps = has_missing(filled);
    // With differencing the robust filters start from the start-up levels the backward filter
    // keeps (filters/bip.hpp), judged at the self-consistent scale of the BIP filter in levels:
    // the plain recursion sees each outlier in every difference it enters, and its scale would
    // keep 5-scale outliers below the bound. A replacement is made only where it lowers the scale
    // of the BIP residuals at that scale.
    const bool robust_in_levels = info.robust && model.differencing_order() > 0;
    std::optional<start_up_judgement> judged;
    double robust_start = 0.0;
    if (robust_in_levels) {
        auto bip_scale = [&](const Vector& levels, double from) {
            return self_consistent_scale(
                [&](double scale) {
                    return bip_level_residuals<double>(levels, integrated, ma, c, scale);
                },
                from, levels, start);
        };
        robust_start = bip_scale(filled, consistent_scale(classical_residuals_with_constant<double>(
                                                              filled, integrated, ma, c),
                                                          filled, start));
        // A BIP-MM estimate starts from its BIP-S stage, whose scale the outliers did not
        // inflate: from there the filter does not settle at a fixed point where their own
        // size keeps the outliers below the bound (and a start-up outlier unjudged).
        if (fit.initial_result && fit.initial_result->method == estimation_method::bs &&
            fit.initial_result->final_cost > 0.0 && std::isfinite(fit.initial_result->final_cost)) {
            robust_start =
                std::fmin(robust_start, bip_scale(filled, fit.initial_result->final_cost));
        }
        const double reversed_c = (model.differencing_order() % 2 == 0 ? 1.0 : -1.0) * c;
        start_up_judgement confirmed = confirmed_start_up(
            filled, judge_start_up(filled, integrated, ma, reversed_c, robust_start, start),
            [&](const Vector& levels) {
                return consistent_scale(
                    bip_level_residuals<double>(levels, integrated, ma, c, robust_start), levels,
                    start);
            });
        if (confirmed.rejected.any()) {
            robust_start = bip_scale(confirmed.y, robust_start);
            judged = std::move(confirmed);
        }
    }
    const Vector& y = judged ? judged->y : filled;
    const Vector plain = classical_residuals_with_constant<double>(y, integrated, ma, c);
    // From the smaller of the two, so that the fixed point is not one where the outliers' own
    // size keeps them below the bound.
    const double initial_scale = robust_in_levels
                                     ? std::fmin(robust_start, consistent_scale(plain, y, start))
                                     : consistent_scale(plain, y, start);

    filtered_series out;
    out.start = start;
    out.filter = info.filter == filter_kind::bip ? filter_kind::bip : filter_kind::classical;
    if (out.filter == filter_kind::bip) {
        auto filter = [&](double scale) {
            return anchored_filter_with_constant(y, integrated, ma, c, carry_rule::bip, 0.0, scale,
                                                 horizon);
        };
        out.scale = self_consistent_scale([&](double s) { return filter(s).residuals; },
                                          initial_scale, y, start);
        if (out.scale > 0.0 && std::isfinite(out.scale)) {
            anchored_residuals filtered = filter(out.scale);
            out.residuals = std::move(filtered.residuals);
            out.carried = std::move(filtered.carried);
        } else {
            out.residuals = plain;
            out.carried = model.y;
        }
    } else if (info.robust) {
        auto filter = [&](double scale) {
            return anchored_filter_with_constant(y, integrated, ma, c, carry_rule::hard,
                                                 usable_bound(scale, threshold), scale, horizon);
        };
        out.scale = self_consistent_scale([&](double s) { return filter(s).residuals; },
                                          initial_scale, y, start);
        anchored_residuals filtered = filter(out.scale);
        out.residuals = std::move(filtered.residuals);
        out.carried = std::move(filtered.carried);
    } else {
        const Eigen::Index count = plain.size() - start;
        const Eigen::Index observed = gaps ? observed_count(y.tail(count)) : count;
        out.scale = observed > 0
                        ? std::sqrt(plain.tail(count).squaredNorm() / static_cast<double>(observed))
                        : 0.0;
        out.residuals = plain;
        // With no bound the filter keeps every observation and carries each gap's prediction.
        out.carried = gaps ? anchored_filter_with_constant(y, integrated, ma, c, carry_rule::hard,
                                                           std::numeric_limits<double>::infinity(),
                                                           1.0, horizon)
                                 .carried
                           : model.y;
    }
    out.scales = Vector::Constant(model.n, out.scale);
    out.outliers = Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(model.n, false);
    out.cleaned = out.carried;
    for (int t = start; t < model.n; ++t) {
        if (is_missing(y[t])) {
            out.residuals[t] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        out.outliers[t] = std::abs(out.residuals[t]) > usable_bound(out.scale, threshold);
        if (out.outliers[t] && !info.robust) {
            out.cleaned[t] = model.y[t] - out.residuals[t];
        }
    }
    out.residuals.head(std::min(model.start, model.n))
        .setConstant(std::numeric_limits<double>::quiet_NaN());
    if (judged) {
        for (int t = 0; t < start; ++t) {
            if (judged->rejected[t]) {
                out.outliers[t] = true;
                out.residuals[t] = judged->residuals[t];
                out.cleaned[t] = judged->y[t];
                out.carried[t] = judged->y[t];
            }
        }
    }
    for (int t = 0; t < start; ++t) {
        if (is_missing(model.y[t])) {
            out.residuals[t] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return out;
}

}  // namespace quorvel
