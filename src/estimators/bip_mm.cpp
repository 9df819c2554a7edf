#include "estimators/bip_mm.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "estimators/bip_s.hpp"
#include "estimators/mm.hpp"
#include "estimators/s.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/missing.hpp"

namespace quorvel::bip_mm {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    const vector_t<T> path = series.regression(beta);
    const vector_t<T> u = series.counted<T>(
        bip_s::residuals<T>(series, phi, theta, criterion_series::mean(mu, path), T(scale)));
    residual[0] = mm::mean_rho(
        u, scale, series.rho_divisor(static_cast<int>(u.size()), static_cast<int>(phi.size())));
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

bool bmm_kept(double mm_cost, double bmm_cost) {
    return !((std::isnan(bmm_cost) && !std::isnan(mm_cost)) || mm_cost < bmm_cost);
}

std::optional<Vector> judged_start_up(const problem& pb, const standard_fit& fit) {
    const double sigma = fit.result.final_cost;
    if (pb.model.differencing_order() == 0 || !(sigma > 0.0) || !std::isfinite(sigma)) {
        return std::nullopt;
    }
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, fit.params);
    const double mu = pb.model.include_mean ? fit.params.mu : pb.fixed_mean();
    const double c =
        (pb.model.differencing_order() % 2 == 0 ? 1.0 : -1.0) * recursion_constant<double>(ar, mu);
    // With regressors the levels are judged less their effect, and given it back.
    const bool regression = pb.regressors() > 0;
    const Vector effect = pb.regression(fit.params);
    const Vector y = regression ? Vector(pb.standard.y - effect) : pb.standard.y;
    const auto with_effect = [&](const Vector& levels) {
        return regression ? Vector(levels + effect) : levels;
    };
    const start_up_judgement judged = confirmed_start_up(
        y, judge_start_up(y, integrated, ma, c, sigma, pb.standard.start),
        [&](const Vector& levels) {
            return criterion_at(bip_s::cost{pb.standard_series(with_effect(levels)), 1.0}, pb.model,
                                fit.params);
        });
    if (!judged.rejected.any()) {
        return std::nullopt;
    }
    return with_effect(judged.y);
}

criterion_series outright_cleaned(const problem& pb, const standard_fit& fit,
                                  const criterion_series& series) {
    const double sigma = fit.result.final_cost;
    if (pb.model.differencing_order() == 0 || !(sigma > 0.0) || !std::isfinite(sigma)) {
        return series;
    }
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, fit.params);
    const double c =
        recursion_constant<double>(ar, pb.model.include_mean ? fit.params.mu : pb.fixed_mean());
    // With regressors the filter runs on the levels less their effect.
    const bool regression = pb.regressors() > 0;
    const Vector effect = pb.regression(fit.params);
    const Vector y = regression ? Vector(series.y - effect) : series.y;
    const Vector carried = bip_level_cleaned(y, integrated, ma, c, sigma);
    const Vector u = bip_level_residuals<double>(y, integrated, ma, c, sigma);
    Vector cleaned = series.y;
    for (Eigen::Index t = 0; t < cleaned.size(); ++t) {
        if (std::abs(u[t]) > 3.0 * sigma) {
            cleaned[t] = regression ? carried[t] + effect[t] : carried[t];
        }
    }
    return pb.standard_series(cleaned);
}

namespace {

// Whether the observations `cleaned` replaces in `series` spoil more than a fifth of the
// differences. Without differencing nothing is replaced.
bool many_rejections(const problem& pb, const criterion_series& series,
                     const criterion_series& cleaned) {
    const model_orders& o = pb.model.orders;
    int replaced = 0;
    for (Eigen::Index t = 0; t < series.y.size(); ++t) {
        // A gap is NaN in both, and unequal to itself.
        replaced += !is_missing(series.y[t]) && series.y[t] != cleaned.y[t];
    }
    const double spoiled = static_cast<double>(replaced * (o.d + 1) * (o.seasonal_d + 1));
    return spoiled > 0.2 * static_cast<double>(series.y.size() - pb.model.level_start());
}

}  // namespace

sarima_fit fit(const problem& pb) {
    const standard_fit fit_s = s::stage(pb);
    const start_point start = hannan_rissanen_start(pb, true);
    standard_fit fit_bs =
        bip_s::stage(pb, pb.standard, seasonal_starts(pb, start.params), start.result);
    criterion_series series = pb.standard;
    criterion_series caller = pb.caller_series();
    // The start-up levels the backward filter rejects at the BIP-S estimate are replaced, and
    // the BIP-S fit made again from there: judged as they were, one of them is carried into
    // every later difference that uses it. A replacement that does not lower the BIP-S scale
    // explained nothing (the backward filter misjudged a level), and is not made.
    if (const std::optional<Vector> judged = judged_start_up(pb, fit_bs)) {
        criterion_series judged_series = pb.standard_series(*judged);
        standard_fit refit = bip_s::stage(pb, judged_series, {fit_bs.params}, start.result);
        if (refit.result.final_cost < fit_bs.result.final_cost) {
            series = std::move(judged_series);
            caller = pb.in_caller_scale(*judged);
            fit_bs = std::move(refit);
        }
    }
    const double scale = std::fmin(fit_bs.result.final_cost, fit_s.result.final_cost);
    // The classical candidate sees the series with the observations the BIP filter rejects
    // outright replaced: on the raw levels each outlier spoils every difference it enters, and
    // the fit that explains those best pulls both MA factors towards -1.
    const criterion_series mm_series = outright_cleaned(pb, fit_bs, series);
    const bool cleaned = pb.model.differencing_order() > 0;
    const criterion_series mm_caller = cleaned ? pb.in_caller_scale(mm_series.y) : caller;
    const standard_fit fit_mm = solve(pb, fit_s.params, fit_s.result,
                                      new mm::cost{mm_series, scale}, estimation_method::mm);
    const standard_fit fit_bmm =
        solve(pb, fit_bs.params, fit_bs.result, new cost{series, scale}, estimation_method::bmm);
    // With few outright rejections the MM candidate fitted what is in effect a clean series, on
    // which it is the efficient one, and its own cost decides. With many, the outliers the
    // rejections missed or masked stay in its series and pull it off, yet its cost on the series
    // it cleaned is low: it is judged on the levels as given, as the BIP-MM candidate is, where
    // each outlier spoils every difference it enters. Many is more than a fifth of the
    // differences spoiled, each rejection entering (d + 1)(D + 1) of them.
    const double mm_value = cleaned && many_rejections(pb, series, mm_series)
                                ? criterion_at(mm::cost{series, scale}, pb.model, fit_mm.params)
                                : fit_mm.result.final_cost;
    const double caller_scale = pb.model.sigma * scale;
    if (!bmm_kept(mm_value, fit_bmm.result.final_cost)) {
        return in_caller_units(pb, fit_mm, mm::cost{mm_caller, caller_scale});
    }
    return in_caller_units(pb, fit_bmm, cost{caller, caller_scale});
}

}  // namespace quorvel::bip_mm
