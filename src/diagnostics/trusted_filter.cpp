#include "quorvel/diagnostics/trusted_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "diagnostics/filter_scale.hpp"
#include "diagnostics/power_of_two.hpp"
#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/filters/smoother.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/model.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

using filter_scale::consistent;
using filter_scale::observed_after;
using filter_scale::usable_bound;

double root_mean_square(const Vector& residuals, const Vector& y, int start) {
    if (start >= residuals.size()) {
        return 0.0;
    }
    const Vector used = observed_after(residuals, y, start);
    return power_of_two::root_mean_square(used, static_cast<double>(used.size()));
}

// The plain recursion with what it carries: the observations, and the predictions at the gaps.
anchored_residuals plain_filter(const arma_model& model, const arma_params& params) {
    if (!has_missing(model.y)) {
        return {classical_residuals(model, params.phi, params.theta, params.mu), model.y};
    }
    // With no bound nothing is rejected, and the level recursion is the plain one.
    const double never = std::numeric_limits<double>::infinity();
    return anchored_filter(model.y, params.phi, params.theta, params.mu, carry_rule::hard, never,
                           0.0, 1);
}

void classical_filter(const arma_model& model, const arma_params& params, bool robust,
                      double threshold, filtered_series& out) {
    anchored_residuals plain = plain_filter(model, params);
    if (!robust) {
        out.scale = root_mean_square(plain.residuals, model.y, out.start);
        out.residuals = std::move(plain.residuals);
        out.carried = std::move(plain.carried);
    } else {
        const int horizon = anchoring_horizon(static_cast<int>(params.phi.size()),
                                              static_cast<int>(params.theta.size()));
        auto filter = [&](double scale) {
            return anchored_filter(model.y, params.phi, params.theta, params.mu, carry_rule::hard,
                                   usable_bound(scale, threshold), scale, horizon);
        };
        auto run = [&](double scale) { return filter(scale).residuals; };
        out.scale = filter_scale::self_consistent(
            run, consistent(plain.residuals, model.y, out.start), model.y, out.start);
        anchored_residuals filtered = filter(out.scale);
        out.residuals = std::move(filtered.residuals);
        out.carried = std::move(filtered.carried);
    }
    out.scales = Vector::Constant(model.n, out.scale);
}

void bip_filter(const arma_model& model, const arma_params& params, filtered_series& out) {
    const int horizon = anchoring_horizon(static_cast<int>(params.phi.size()),
                                          static_cast<int>(params.theta.size()));
    auto filter = [&](double scale) {
        return anchored_filter(model.y, params.phi, params.theta, params.mu, carry_rule::bip, 0.0,
                               scale, horizon);
    };
    auto run = [&](double scale) { return filter(scale).residuals; };
    anchored_residuals plain = plain_filter(model, params);
    const double start_scale = consistent(plain.residuals, model.y, out.start);
    out.scale = filter_scale::self_consistent(run, start_scale, model.y, out.start);
    if (out.scale > 0.0 && std::isfinite(out.scale)) {
        anchored_residuals filtered = filter(out.scale);
        out.residuals = std::move(filtered.residuals);
        out.carried = std::move(filtered.carried);
    } else {
        // A zero scale makes every eta argument 0 / 0; the fit is exact on the classical recursion.
        out.residuals = std::move(plain.residuals);
        out.carried = std::move(plain.carried);
    }
    out.scales = Vector::Constant(model.n, out.scale);
}

void robust_kalman_filter(const arma_model& model, const arma_params& params, double threshold,
                          filtered_series& out) {
    const robust_filter_data data =
        make_robust_filter_data(model, state_dimension(model.p, model.q));
    if (!(data.noise_scale > 0.0)) {
        // A series whose robust scale is 0 makes every step of the filter 0 / 0.
        out.filter = filter_kind::classical;
        out.start = std::min(model.r, model.n);
        classical_filter(model, params, true, threshold, out);
        return;
    }
    robust_filter_output<double> filtered =
        robust_filter(model, data, params.phi, params.theta, params.mu, out.carried);
    const Vector z = filtered.errors.cwiseQuotient(filtered.scales);
    out.scales = filtered.scales * consistent(z, model.y, out.start);
    out.scales[0] = consistent(filtered.errors, model.y, out.start);
    out.scale = out.scales[0];
    out.residuals = std::move(filtered.errors);
}

// A missing value has no residual and is never an outlier; its cleaned value is the smoothed one.
// The smoother sees the flagged outliers as missing too: an outlier beside a gap must not pull the
// fill, and neither should the one-sided prediction that replaces it, when the observations after
// it say where the series went. The filter's prediction stays where smoothing has no stationary
// state to start from.
void fill_gaps(const arma_model& model, const arma_params& params, filtered_series& out) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Vector trusted = model.y;
    for (int t = 0; t < model.n; ++t) {
        if (is_missing(model.y[t])) {
            out.residuals[t] = nan;
            out.outliers[t] = false;
        } else if (out.outliers[t]) {
            trusted[t] = nan;
        }
    }
    const Vector smoothed = smoothed_gaps(trusted, params.phi, params.theta, params.mu);
    if (smoothed.size() == model.n) {
        for (int t = 0; t < model.n; ++t) {
            if (is_missing(model.y[t])) {
                out.cleaned[t] = smoothed[t];
            }
        }
    }
}

filtered_series filter_in_model_units(const arma_model& model, const arma_params& params,
                                      estimation_method method, double threshold) {
    const method_entry& info = method_info(method);
    filtered_series out;
    out.filter = info.filter;
    switch (out.filter) {
        case filter_kind::classical:
            out.start = std::min(model.r, model.n);
            classical_filter(model, params, info.robust, threshold, out);
            break;
        case filter_kind::bip:
            out.start = std::min(model.r, model.n);
            bip_filter(model, params, out);
            break;
        case filter_kind::robust:
            out.start = std::min(1, model.n);
            robust_kalman_filter(model, params, threshold, out);
            break;
    }
    out.outliers = Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(model.n, false);
    out.cleaned = out.carried;
    for (int t = out.start; t < model.n; ++t) {
        out.outliers[t] = std::abs(out.residuals[t]) > usable_bound(out.scales[t], threshold);
        if (out.outliers[t] && !info.robust) {
            out.cleaned[t] = model.y[t] - out.residuals[t];
        }
    }
    if (has_missing(model.y)) {
        fill_gaps(model, params, out);
    }
    return out;
}

}  // namespace

filtered_series filter_residuals(const arma_model& model, const arma_params& params,
                                 estimation_method method, double threshold) {
    validate_model(model);
    validate_param_lengths(model, params, "the parameters");
    if (!(threshold > 0.0)) {
        throw std::invalid_argument(
            "the outlier threshold must be a positive number of scales, got " +
            std::to_string(threshold));
    }
    if (!params.phi.allFinite() || !params.theta.allFinite() || !std::isfinite(params.mu)) {
        throw std::invalid_argument("the parameters must be finite to filter the series");
    }
    // Squares of the series' values (variances, sums of squares) underflow below about 1e-154
    // and overflow above 1e154, and the robust filter multiplies them further. The filters are
    // run on the series scaled by a power of 2 that brings its scale near 1, exactly, and their
    // output is scaled back: the same numbers wherever nothing under- or overflows.
    const int exponent = power_of_two::exponent_of(model.sigma);
    if (exponent == 0) {
        return filter_in_model_units(model, params, method, threshold);
    }
    arma_model scaled = model;
    scaled.y = power_of_two::times(model.y, -exponent);
    scaled.mu = std::ldexp(model.mu, -exponent);
    scaled.sigma = std::ldexp(model.sigma, -exponent);
    arma_params scaled_params = params;
    scaled_params.mu = std::ldexp(params.mu, -exponent);
    filtered_series out = filter_in_model_units(scaled, scaled_params, method, threshold);
    out.residuals = power_of_two::times(out.residuals, exponent);
    out.carried = power_of_two::times(out.carried, exponent);
    out.cleaned = power_of_two::times(out.cleaned, exponent);
    out.scales = power_of_two::times(out.scales, exponent);
    out.scale = std::ldexp(out.scale, exponent);
    return out;
}

}  // namespace quorvel
