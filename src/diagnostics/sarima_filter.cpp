#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/registry.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/sarima.hpp"

namespace quorvel {

namespace {

// As for ARMA fits: the scale is a fixed point of scale -> M-scale(residuals at that scale).
constexpr int max_scale_passes = 50;
constexpr double scale_tolerance = 1e-9;

double consistent_scale(const Vector& residuals, int start) {
    if (start >= residuals.size()) {
        return 0.0;
    }
    return m_scale<double>(residuals.tail(residuals.size() - start), 0.5, base::rho);
}

template <typename Run>
double self_consistent_scale(Run run, double scale, int start) {
    for (int pass = 0; pass < max_scale_passes && scale > 0.0 && std::isfinite(scale); ++pass) {
        const double next = consistent_scale(run(scale), start);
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
    const Vector plain = classical_residuals_with_constant<double>(model.y, integrated, ma, c);

    filtered_series out;
    out.start = start;
    out.filter = info.filter == filter_kind::bip ? filter_kind::bip : filter_kind::classical;
    if (out.filter == filter_kind::bip) {
        auto filter = [&](double scale) {
            return anchored_filter_with_constant(model.y, integrated, ma, c, carry_rule::bip, 0.0,
                                                 scale, horizon);
        };
        out.scale = self_consistent_scale([&](double s) { return filter(s).residuals; },
                                          consistent_scale(plain, start), start);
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
            return anchored_filter_with_constant(model.y, integrated, ma, c, carry_rule::hard,
                                                 usable_bound(scale, threshold), scale, horizon);
        };
        out.scale = self_consistent_scale([&](double s) { return filter(s).residuals; },
                                          consistent_scale(plain, start), start);
        anchored_residuals filtered = filter(out.scale);
        out.residuals = std::move(filtered.residuals);
        out.carried = std::move(filtered.carried);
    } else {
        const Eigen::Index count = plain.size() - start;
        out.scale = count > 0
                        ? std::sqrt(plain.tail(count).squaredNorm() / static_cast<double>(count))
                        : 0.0;
        out.residuals = plain;
        out.carried = model.y;
    }
    out.scales = Vector::Constant(model.n, out.scale);
    out.outliers = Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(model.n, false);
    out.cleaned = out.carried;
    for (int t = start; t < model.n; ++t) {
        out.outliers[t] = std::abs(out.residuals[t]) > usable_bound(out.scale, threshold);
        if (out.outliers[t] && !info.robust) {
            out.cleaned[t] = model.y[t] - out.residuals[t];
        }
    }
    out.residuals.head(std::min(model.start, model.n))
        .setConstant(std::numeric_limits<double>::quiet_NaN());
    return out;
}

}  // namespace quorvel
