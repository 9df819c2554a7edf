#include "estimators/sarima.hpp"

#include <ceres/dynamic_autodiff_cost_function.h>
#include <ceres/solver.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "estimators/mle.hpp"
#include "estimators/mm.hpp"
#include "estimators/parameter_map.hpp"
#include "estimators/region.hpp"
#include "estimators/signed_criterion.hpp"
#include "quorvel/arma_recursion.hpp"
#include "quorvel/diagnostics/likelihood.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/robust.hpp"
#include "quorvel/roots.hpp"

namespace quorvel {

namespace sarima {

level_series::level_series(const Vector& y_in, const model_orders& orders, int start_in)
    : y(with_start_up_filled(y_in, start_in)),
      delta(differencing_coefficients(orders)),
      start(start_in),
      gaps(has_missing(y)) {}

template <typename T>
bool ols_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                          T* residual) const {
    const vector_t<T> e = series.after_start<T>(classical_residuals_with_constant<T>(
        series.y, series.integrated(phi), theta, recursion_constant(phi, mu)));
    T sum(0.0);
    for (Eigen::Index t = 0; t < e.size(); ++t) {
        sum += e[t] * e[t];
    }
    residual[0] = sum / static_cast<double>(e.size());
    return true;
}

template <typename T>
bool s_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                        T* residual) const {
    const vector_t<T> e = series.after_start<T>(classical_residuals_with_constant<T>(
        series.y, series.integrated(phi), theta, recursion_constant(phi, mu)));
    residual[0] = m_scale<T>(e, 1.625, rho_s_scale);
    return true;
}

template <typename T>
bool mm_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                         T* residual) const {
    const vector_t<T> e = series.after_start<T>(classical_residuals_with_constant<T>(
        series.y, series.integrated(phi), theta, recursion_constant(phi, mu)));
    residual[0] = mm::mean_rho(e, scale, static_cast<int>(e.size()));
    return true;
}

template <typename T>
bool bip_s_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                            T* residual) const {
    const T sigma = bip_innovation_scale(series_scale, phi, theta);
    const vector_t<T> u = series.after_start<T>(bip_level_residuals<T>(
        series.y, series.integrated(phi), theta, recursion_constant(phi, mu), sigma));
    residual[0] = m_scale<T>(u, 1.625, rho_s_scale);
    return true;
}

template <typename T>
bool bmm_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                          T* residual) const {
    const vector_t<T> u = series.after_start<T>(bip_level_residuals<T>(
        series.y, series.integrated(phi), theta, recursion_constant(phi, mu), T(scale)));
    residual[0] = mm::mean_rho(u, scale, static_cast<int>(u.size()));
    return true;
}

template <typename T>
bool ftau_levels_cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                                  T* residual) const {
    using std::log;
    using std::sqrt;
    // Without state noise there is no criterion (estimators/ftau.cpp).
    if (!(data.noise_scale > 0.0)) {
        residual[0] = T(std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    // The first k + 1 levels start the filter; a gap among them has no prediction to carry.
    const Vector& delta = series.delta;
    const Vector filled =
        series.gaps ? with_start_up_filled(series.y, static_cast<int>(delta.size()) + 1) : Vector();
    const Vector& y = series.gaps ? filled : series.y;
    const int k = static_cast<int>(delta.size());
    const int n = static_cast<int>(y.size());
    const int count = n - k;
    const int m = static_cast<int>(data.covariance.rows());
    const arma_state_space<T> form(m, phi, theta);
    const double noise_variance = data.noise_scale * data.noise_scale;
    matrix_t<T> covariance = data.covariance.cast<T>();
    matrix_t<T> work(m, m);
    vector_t<T> state = vector_t<T>::Constant(m, T(0.0));
    vector_t<T> column(m);
    vector_t<T> x(n);
    for (int i = 0; i < std::min(n, k + 1); ++i) {
        x[i] = T(y[i]);
    }
    vector_t<T> z = vector_t<T>::Constant(std::max(count, 0), T(0.0));
    T sum_log_variances(0.0);
    for (int t = 1; t < count; ++t) {
        const int level = t + k;
        form.predict_state(state);
        form.predict_covariance(covariance, noise_variance, work);
        const T s = sqrt(covariance(0, 0));
        for (int i = 0; i < m; ++i) {
            column[i] = covariance(i, 0) / s;
        }
        const T integrated = lag_sum<T>(delta, k, [&](Eigen::Index j) { return x[level - j]; });
        if (is_missing(y[level])) {
            // No observation: the prediction stands, and the state keeps its predicted spread.
            x[level] = (mu + state[0]) + integrated;
            continue;
        }
        const T e = ((y[level] - integrated) - mu) - state[0];
        const T standardised = e / s;
        const T psi = psi_huber(standardised, 1.55);
        for (int i = 0; i < m; ++i) {
            state[i] += column[i] * psi;
        }
        const T weight = value_of(standardised) == 0.0 ? T(0.0) : psi / standardised;
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                covariance(i, j) -= weight * (column[i] * column[j]);
            }
        }
        x[level] = (mu + state[0]) + integrated;
        sum_log_variances += log(s * s);
        z[t] = standardised;
    }
    if (series.gaps && count > 0) {
        const vector_t<T> observed = observed_entries<T>(z, y.tail(count));
        residual[0] =
            sum_log_variances + static_cast<double>(observed.size()) * log(tau_scale_sum(observed));
        return true;
    }
    residual[0] = sum_log_variances + static_cast<double>(count) * log(tau_scale_sum(z));
    return true;
}

#define QUORVEL_INSTANTIATE(F)                                                                     \
    template bool F::operator()<double>(const vector_t<double>&, const vector_t<double>&,          \
                                        const double&, double*) const;                             \
    template bool F::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&, jet*) \
        const;
QUORVEL_INSTANTIATE(ols_cost)
QUORVEL_INSTANTIATE(s_cost)
QUORVEL_INSTANTIATE(mm_cost)
QUORVEL_INSTANTIATE(bip_s_cost)
QUORVEL_INSTANTIATE(bmm_cost)
QUORVEL_INSTANTIATE(ftau_levels_cost)
#undef QUORVEL_INSTANTIATE

namespace {

// The model as the solver sees it: the levels shifted and divided by the scale of w, so that w
// itself is standardised. A shift of the levels leaves every difference alone; without
// differencing it is w's own location, and the mean is then measured from it.
struct problem {
    const sarima_model& model;
    parameter_map map;
    double shift;
    level_series standard;
    Vector w;  // the standardised differenced series
    double mean_offset;

    explicit problem(const sarima_model& m)
        : model(m),
          map(m.orders),
          shift(m.differencing_order() == 0 ? m.mu : median<double>(observed_values(m.y))),
          standard((m.y.array() - shift) / m.sigma, m.orders, m.level_start()),
          w(difference((m.y.array() - shift) / m.sigma, m.orders)),
          mean_offset(m.differencing_order() == 0 ? m.mu : 0.0) {}

    // The mean in standard units when it is not fitted: 0 in the caller's.
    double fixed_mean() const { return -mean_offset / model.sigma; }

    sarima_params to_caller(const sarima_params& standard_params) const {
        sarima_params out = standard_params;
        out.mu = model.include_mean ? mean_offset + model.sigma * standard_params.mu : 0.0;
        return out;
    }

    // The ARMA model of w an estimator on w works with, of the expanded orders.
    arma_model differenced_model(const Vector& series) const {
        return arma_model(series, model.ar_length(), model.ma_length());
    }
};

std::vector<Vector> coordinates_of(const problem& pb, const sarima_params& start) {
    std::vector<Vector> blocks = {region_coordinates(start.phi), region_coordinates(-start.theta)};
    if (pb.model.orders.seasonal_p > 0) {
        blocks.push_back(region_coordinates(start.seasonal_phi));
    }
    if (pb.model.orders.seasonal_q > 0) {
        blocks.push_back(region_coordinates(-start.seasonal_theta));
    }
    blocks.push_back(Vector::Constant(1, start.mu));
    return blocks;
}

sarima_params factored_at(const problem& pb, const std::vector<Vector>& blocks) {
    const model_orders& o = pb.model.orders;
    sarima_params out;
    out.phi = stationary_coefficients(blocks[0].data(), o.p);
    out.theta = -stationary_coefficients(blocks[1].data(), o.q);
    std::size_t b = 2;
    out.seasonal_phi = o.seasonal_p > 0
                           ? Vector(stationary_coefficients(blocks[b++].data(), o.seasonal_p))
                           : Vector();
    out.seasonal_theta = o.seasonal_q > 0
                             ? Vector(-stationary_coefficients(blocks[b++].data(), o.seasonal_q))
                             : Vector();
    out.mu = blocks[b][0];
    return out;
}

template <typename F>
double criterion_at(const F& criterion, const sarima_model& model, const sarima_params& params) {
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    double value = 0.0;
    criterion(ar, ma, params.mu, &value);
    return value;
}

const estimation_result hannan_rissanen_result{estimation_method::hannan_rissanen, true, 0.0, ""};

struct standard_fit {
    sarima_params params;
    estimation_result result;
    std::optional<sarima_params> initial_params;
    std::optional<estimation_result> initial_result;
};

// Minimises the criterion (owned from here on) from `start`, in the parameter map's coordinates,
// the mean held at its fixed value when it is not fitted.
template <typename F>
standard_fit solve(const problem& pb, const sarima_params& start,
                   const std::optional<estimation_result>& start_result, F* functor,
                   estimation_method method, const ceres::Solver::Options& options) {
    init_solver_logging();
    auto* cost_function = new ceres::DynamicAutoDiffCostFunction<mapped_functor<F>, 4>(
        new mapped_functor<F>{std::unique_ptr<const F>(functor), pb.map});
    std::unique_ptr<ceres::DynamicCostFunction> owned(cost_function);
    sarima_params from = start;
    if (!pb.model.include_mean) {
        from.mu = pb.fixed_mean();
    }
    std::vector<Vector> working = coordinates_of(pb, from);
    std::vector<double> placeholders(working.size());
    std::vector<double*> blocks;
    int free_parameters = 0;
    for (std::size_t b = 0; b < working.size(); ++b) {
        cost_function->AddParameterBlock(static_cast<int>(working[b].size()));
        blocks.push_back(working[b].size() > 0 ? working[b].data() : &placeholders[b]);
        free_parameters += static_cast<int>(working[b].size());
    }
    cost_function->SetNumResiduals(1);
    if (!pb.model.include_mean) {
        free_parameters -= 1;
    }

    bool solved = true;
    std::string report;
    // The problem owns the cost function from here on, so it outlives the evaluation below.
    ceres::Problem problem;
    if (free_parameters > 0) {
        problem.AddResidualBlock(owned.release(), nullptr, blocks);
        if (!pb.model.include_mean) {
            problem.SetParameterBlockConstant(blocks.back());
        }
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        solved = summary.termination_type == ceres::CONVERGENCE;
        report = summary.FullReport();
    }
    double final_cost = 0.0;
    cost_function->Evaluate(blocks.data(), &final_cost, nullptr);

    const sarima_params solution = factored_at(pb, working);
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, solution);
    // A mean beyond every value of w is one the solver wandered off to, not an estimate.
    const Vector w = observed_values(pb.w);
    const bool mean_within_data =
        !pb.model.include_mean || (w.minCoeff() <= solution.mu && solution.mu <= w.maxCoeff());
    const bool convergence = solved && std::isfinite(final_cost) && stationarity_check(ar) &&
                             invertibility_check(ma) && mean_within_data;
    return {solution, estimation_result{method, convergence, final_cost, report}, start,
            start_result};
}

// The criterion L of either sign through exp((L - L0) / n), stopping when L changes by less than
// `tolerance` (signed_criterion.hpp); the fit reports L.
template <typename F>
standard_fit solve_signed(const problem& pb, const sarima_params& start, const F& criterion,
                          estimation_method method, double count, double tolerance,
                          ceres::Solver::Options options) {
    const double start_value = criterion_at(criterion, pb.model, start);
    const double offset = std::isfinite(start_value) ? start_value : 0.0;
    options.function_tolerance = std::expm1(2.0 * tolerance / count);
    standard_fit fit =
        solve(pb, start, std::nullopt, new exponential_criterion<F>{criterion, offset, count},
              method, options);
    fit.result.final_cost = criterion_at(criterion, pb.model, fit.params);
    fit.result.convergence = fit.result.convergence && std::isfinite(fit.result.final_cost);
    return fit;
}

// The Hannan-Rissanen estimate of the non-seasonal factors on w (clipped for the robust
// estimators), the seasonal factors at 0; zeros when w is too short for its regressions.
sarima_params hannan_rissanen_start(const problem& pb, bool clipped) {
    const model_orders& o = pb.model.orders;
    sarima_params start{
        Vector::Zero(o.p), Vector::Zero(o.q), Vector::Zero(o.seasonal_p),
        Vector::Zero(o.seasonal_q),
        pb.model.include_mean ? median<double>(observed_values(pb.w)) : pb.fixed_mean()};
    if (o.p + o.q == 0) {
        return start;
    }
    try {
        const arma_model nonseasonal(pb.w, o.p, o.q);
        const arma_fit fit =
            clipped ? clipped_hannan_rissanen_fit(nonseasonal) : hannan_rissanen_fit(nonseasonal);
        start.phi = fit.params.phi;
        start.theta = fit.params.theta;
    } catch (const std::invalid_argument&) {
        // Too short for the regressions: the solver starts from white noise instead.
    }
    return start;
}

// The starts of a criterion that is not convex in the seasonal MA factor: at 0 and at -0.5, a
// typical value for monthly data, whose basin the search from 0 does not always reach.
std::vector<sarima_params> seasonal_starts(const problem& pb, const sarima_params& start) {
    std::vector<sarima_params> starts = {start};
    if (pb.model.orders.seasonal_q > 0) {
        sarima_params other = start;
        other.seasonal_theta[0] = -0.5;
        starts.push_back(other);
    }
    return starts;
}

// The candidate with the smallest final cost; a NaN cost loses to any number.
const standard_fit& smallest(const std::vector<standard_fit>& fits) {
    const standard_fit* best = &fits.front();
    for (const standard_fit& fit : fits) {
        const double cost = fit.result.final_cost;
        const double best_cost = best->result.final_cost;
        if ((std::isnan(best_cost) && !std::isnan(cost)) || cost < best_cost) {
            best = &fit;
        }
    }
    return *best;
}

standard_fit s_stage(const problem& pb) {
    std::vector<standard_fit> fits;
    for (const sarima_params& start : seasonal_starts(pb, hannan_rissanen_start(pb, true))) {
        fits.push_back(solve(pb, start, hannan_rissanen_result, new s_cost{pb.standard},
                             estimation_method::s, make_solver_options()));
    }
    return smallest(fits);
}

// The BIP-S criterion bends wherever a residual crosses the bends of eta, and those crossings
// multiply with n: as for the filtered tau estimator, a Wolfe zoom would spend its whole budget
// between two of them for gains far below one.
standard_fit bip_s_stage(const problem& pb, const level_series& series,
                         const std::vector<sarima_params>& starts) {
    ceres::Solver::Options options = make_solver_options();
    options.max_num_line_search_step_size_iterations = 6;
    std::vector<standard_fit> fits;
    for (const sarima_params& start : starts) {
        fits.push_back(solve(pb, start, hannan_rissanen_result, new bip_s_cost{series, 1.0},
                             estimation_method::bs, options));
    }
    return smallest(fits);
}

// The standardised levels with the start-up levels the backward filter rejects at `fit`
// replaced by their backcasts, each only where it lowers the BIP-S criterion at `fit`; nothing
// when it replaces none.
std::optional<Vector> judged_start_up(const problem& pb, const standard_fit& fit) {
    const double sigma = fit.result.final_cost;
    if (pb.model.differencing_order() == 0 || !(sigma > 0.0) || !std::isfinite(sigma)) {
        return std::nullopt;
    }
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, fit.params);
    const double mu = pb.model.include_mean ? fit.params.mu : pb.fixed_mean();
    const double c =
        (pb.model.differencing_order() % 2 == 0 ? 1.0 : -1.0) * recursion_constant<double>(ar, mu);
    const Vector& y = pb.standard.y;
    const start_up_judgement judged = confirmed_start_up(
        y, judge_start_up(y, integrated, ma, c, sigma, pb.standard.start),
        [&](const Vector& levels) {
            return criterion_at(
                bip_s_cost{level_series(levels, pb.model.orders, pb.model.level_start()), 1.0},
                pb.model, fit.params);
        });
    if (!judged.rejected.any()) {
        return std::nullopt;
    }
    return judged.y;
}

level_series caller_series(const problem& pb) {
    return level_series(pb.model.y, pb.model.orders, pb.model.level_start());
}

template <typename F>
sarima_fit in_caller_units(const problem& pb, const standard_fit& fit, const F& caller_criterion) {
    sarima_fit out{pb.model, pb.to_caller(fit.params), fit.result, std::nullopt,
                   fit.initial_result};
    out.result.final_cost = criterion_at(caller_criterion, pb.model, out.params);
    out.result.convergence = fit.result.convergence && std::isfinite(out.result.final_cost);
    if (fit.initial_params) {
        out.initial_params = pb.to_caller(*fit.initial_params);
    }
    // The starts are closed-form estimates (cost 0) or S-type stages, whose cost is a scale.
    if (out.initial_result) {
        out.initial_result->final_cost *= pb.model.sigma;
    }
    return out;
}

sarima_fit fit_ols(const problem& pb) {
    const standard_fit fit =
        solve(pb, hannan_rissanen_start(pb, false), hannan_rissanen_result,
              new ols_cost{pb.standard}, estimation_method::ols, make_solver_options());
    return in_caller_units(pb, fit, ols_cost{caller_series(pb)});
}

sarima_fit fit_mle(const problem& pb) {
    const arma_model standard_w = pb.differenced_model(pb.w);
    // A change of 1e-6 in L is far below any difference of log-likelihoods that matters.
    standard_fit fit = solve_signed(pb, hannan_rissanen_start(pb, false), mle::cost(standard_w),
                                    estimation_method::mle, static_cast<double>(pb.w.size()), 1e-6,
                                    make_solver_options());
    fit.initial_result = hannan_rissanen_result;
    return in_caller_units(pb, fit, mle::cost(pb.differenced_model(pb.model.differenced)));
}

sarima_fit fit_ftau(const problem& pb) {
    const int m = std::max(pb.model.ar_length(), pb.model.ma_length() + 1);
    const ftau_levels_cost criterion{pb.standard,
                                     make_robust_filter_data(pb.differenced_model(pb.w), m)};
    // The same resolution and line-search budget as for ARMA models (estimators/ftau.cpp).
    ceres::Solver::Options options = make_solver_options();
    options.max_num_line_search_step_size_iterations = 6;
    const double count = static_cast<double>(pb.w.size());
    standard_fit fit = solve_signed(pb, hannan_rissanen_start(pb, true), criterion,
                                    estimation_method::ftau, count, 5e-7 * count, options);
    fit.initial_result = hannan_rissanen_result;
    return in_caller_units(
        pb, fit,
        ftau_levels_cost{caller_series(pb),
                         make_robust_filter_data(pb.differenced_model(pb.model.differenced), m)});
}

sarima_fit fit_s(const problem& pb) {
    return in_caller_units(pb, s_stage(pb), s_cost{caller_series(pb)});
}

standard_fit mm_refinement(const problem& pb, const standard_fit& fit_s, double scale) {
    return solve(pb, fit_s.params, fit_s.result, new mm_cost{pb.standard, scale},
                 estimation_method::mm, make_solver_options());
}

level_series in_caller_scale(const problem& pb, const Vector& standard_levels) {
    return level_series((pb.shift + pb.model.sigma * standard_levels.array()).matrix(),
                        pb.model.orders, pb.model.level_start());
}

// The levels with every observation the BIP filter in levels rejects outright at `fit`
// (|u| > 3 sigma, where it carries its prediction) replaced by what it carries; the levels it
// only bends are kept, so that a clean series loses nothing. Without differencing the series as
// it is.
level_series outright_cleaned(const problem& pb, const standard_fit& fit,
                              const level_series& series) {
    const double sigma = fit.result.final_cost;
    if (pb.model.differencing_order() == 0 || !(sigma > 0.0) || !std::isfinite(sigma)) {
        return series;
    }
    const auto [ar, ma, integrated] = sarima_polynomials(pb.model, fit.params);
    const double c =
        recursion_constant<double>(ar, pb.model.include_mean ? fit.params.mu : pb.fixed_mean());
    const Vector carried = bip_level_cleaned(series.y, integrated, ma, c, sigma);
    const Vector u = bip_level_residuals<double>(series.y, integrated, ma, c, sigma);
    Vector cleaned = series.y;
    for (Eigen::Index t = 0; t < cleaned.size(); ++t) {
        if (std::abs(u[t]) > 3.0 * sigma) {
            cleaned[t] = carried[t];
        }
    }
    return level_series(cleaned, pb.model.orders, pb.model.level_start());
}

// Whether the observations `cleaned` replaces in `series` spoil more than a fifth of the
// differences. Without differencing nothing is replaced.
bool many_rejections(const problem& pb, const level_series& series, const level_series& cleaned) {
    const model_orders& o = pb.model.orders;
    int replaced = 0;
    for (Eigen::Index t = 0; t < series.y.size(); ++t) {
        // A gap is NaN in both, and unequal to itself.
        replaced += !is_missing(series.y[t]) && series.y[t] != cleaned.y[t];
    }
    const double spoiled = static_cast<double>(replaced * (o.d + 1) * (o.seasonal_d + 1));
    return spoiled > 0.2 * static_cast<double>(series.y.size() - pb.model.level_start());
}

// With differencing the MM refinement sees the start-up levels the backward filter rejects at
// the S fit and the observations the BIP filter in levels rejects outright there replaced by
// their cleaned values: on the raw levels each outlier spoils every difference it enters, and
// the fit that explains those best pulls the MA factors towards -1.
sarima_fit fit_mm(const problem& pb) {
    const standard_fit fit_s = s_stage(pb);
    const double scale = fit_s.result.final_cost;
    if (pb.model.differencing_order() == 0) {
        return in_caller_units(pb, mm_refinement(pb, fit_s, scale),
                               mm_cost{caller_series(pb), pb.model.sigma * scale});
    }
    level_series series = pb.standard;
    if (const std::optional<Vector> judged = judged_start_up(pb, fit_s)) {
        series = level_series(*judged, pb.model.orders, pb.model.level_start());
    }
    const level_series cleaned = outright_cleaned(pb, fit_s, series);
    const standard_fit fit = solve(pb, fit_s.params, fit_s.result, new mm_cost{cleaned, scale},
                                   estimation_method::mm, make_solver_options());
    return in_caller_units(pb, fit,
                           mm_cost{in_caller_scale(pb, cleaned.y), pb.model.sigma * scale});
}

// The MM refinement from the S fit and the BIP-MM one from the BIP-S fit, at the smaller of the
// two scales; the one with the smaller cost on the same levels is returned (BIP-MM on a tie, or
// when both failed).
// With differencing both see the start-up levels the backward filter keeps, and the MM one also
// the outright rejections of the BIP-S fit replaced (outright_cleaned).
sarima_fit fit_bip_mm(const problem& pb) {
    const standard_fit fit_s = s_stage(pb);
    standard_fit fit_bs =
        bip_s_stage(pb, pb.standard, seasonal_starts(pb, hannan_rissanen_start(pb, true)));
    level_series series = pb.standard;
    level_series caller = caller_series(pb);
    // The start-up levels the backward filter rejects at the BIP-S estimate are replaced, and
    // the BIP-S fit made again from there: judged as they were, one of them is carried into
    // every later difference that uses it. A replacement that does not lower the BIP-S scale
    // explained nothing (the backward filter misjudged a level), and is not made.
    if (const std::optional<Vector> judged = judged_start_up(pb, fit_bs)) {
        level_series judged_series(*judged, pb.model.orders, pb.model.level_start());
        standard_fit refit = bip_s_stage(pb, judged_series, {fit_bs.params});
        if (refit.result.final_cost < fit_bs.result.final_cost) {
            series = std::move(judged_series);
            caller = in_caller_scale(pb, *judged);
            fit_bs = std::move(refit);
        }
    }
    const double scale = std::fmin(fit_bs.result.final_cost, fit_s.result.final_cost);
    // The classical candidate sees the series with the observations the BIP filter rejects
    // outright replaced: on the raw levels each outlier spoils every difference it enters, and
    // the fit that explains those best pulls both MA factors towards -1.
    const level_series mm_series = outright_cleaned(pb, fit_bs, series);
    const level_series mm_caller = in_caller_scale(pb, mm_series.y);
    const standard_fit fit_mm = solve(pb, fit_s.params, fit_s.result, new mm_cost{mm_series, scale},
                                      estimation_method::mm, make_solver_options());
    const standard_fit fit_bmm =
        solve(pb, fit_bs.params, fit_bs.result, new bmm_cost{series, scale}, estimation_method::bmm,
              make_solver_options());
    // With few outright rejections the MM candidate fitted what is in effect a clean series, on
    // which it is the efficient one, and its own cost decides. With many, the outliers the
    // rejections missed or masked stay in its series and pull it off, yet its cost on the series
    // it cleaned is low: it is judged on the levels as given, as the BIP-MM candidate is, where
    // each outlier spoils every difference it enters. Many is more than a fifth of the
    // differences spoiled, each rejection entering (d + 1)(D + 1) of them.
    const double mm_value = many_rejections(pb, series, mm_series)
                                ? criterion_at(mm_cost{series, scale}, pb.model, fit_mm.params)
                                : fit_mm.result.final_cost;
    const double bmm_value = fit_bmm.result.final_cost;
    const bool mm_better = (std::isnan(bmm_value) && !std::isnan(mm_value)) || mm_value < bmm_value;
    const double caller_scale = pb.model.sigma * scale;
    if (mm_better) {
        return in_caller_units(pb, fit_mm, mm_cost{mm_caller, caller_scale});
    }
    return in_caller_units(pb, fit_bmm, bmm_cost{caller, caller_scale});
}

}  // namespace

}  // namespace sarima

sarima_fit fit_sarima(const sarima_model& model, const std::string& method) {
    const sarima::problem pb(model);
    if (method == "ols") {
        return sarima::fit_ols(pb);
    }
    if (method == "mle") {
        return sarima::fit_mle(pb);
    }
    if (method == "ftau") {
        return sarima::fit_ftau(pb);
    }
    if (method == "s") {
        return sarima::fit_s(pb);
    }
    if (method == "mm") {
        return sarima::fit_mm(pb);
    }
    if (method == "bip_mm") {
        return sarima::fit_bip_mm(pb);
    }
    throw std::invalid_argument(
        "method must be one of 'ols', 'mle', 'ftau', 's', 'mm', 'bip_mm', "
        "got '" +
        method + "'");
}

double sarima_log_likelihood(const sarima_model& model, const sarima_params& params) {
    const auto [ar, ma, integrated] = sarima_polynomials(model, params);
    const arma_model differenced(model.differenced, static_cast<int>(ar.size()),
                                 static_cast<int>(ma.size()));
    return log_likelihood(differenced, arma_params{ar, ma, model.include_mean ? params.mu : 0.0});
}

}  // namespace quorvel
