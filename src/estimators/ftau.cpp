#include "estimators/ftau.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/filters/state_space.hpp"
#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel::ftau {

namespace {

// The criterion of the filter run in levels (see the note in ftau.hpp).
template <typename T>
T levels_criterion(const criterion_series& series, const robust_filter_data& data,
                   const vector_t<T>& phi, const vector_t<T>& theta, const deterministic<T>& mean) {
    using std::log;
    using std::sqrt;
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
            x[level] = (mean[level] + state[0]) + integrated;
            continue;
        }
        const T e = ((y[level] - integrated) - mean[level]) - state[0];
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
        x[level] = (mean[level] + state[0]) + integrated;
        sum_log_variances += log(s * s);
        z[t] = standardised;
    }
    if (series.gaps && count > 0) {
        const vector_t<T> observed = observed_entries<T>(z, y.tail(count));
        return sum_log_variances +
               static_cast<double>(observed.size()) * log(tau_scale_sum(observed));
    }
    return sum_log_variances + static_cast<double>(count) * log(tau_scale_sum(z));
}

}  // namespace

cost::cost(criterion_series series_in, const arma_model& w)
    : series(std::move(series_in)), data(make_robust_filter_data(w, std::max(w.p, w.q + 1))) {}

cost::cost(const arma_model& model) : cost(criterion_series(model), model) {}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    using std::log;
    // A series whose robust scale is zero gives the filter no state noise: its predicted scales
    // then shrink towards zero and L falls without bound, a descent the solver would follow to a
    // meaningless finite stopping point. There is no criterion to minimise.
    if (!(data.noise_scale > 0.0)) {
        residual[0] = T(std::numeric_limits<double>::quiet_NaN());
        return true;
    }
    const vector_t<T> path = series.regression(beta);
    if (!series.arma) {
        // The filter observes differences: their mean moves with the regression's differences.
        const vector_t<T> differenced =
            path.size() > 0 ? filtered_path<T>(path, series.delta.cast<T>()) : path;
        residual[0] =
            levels_criterion<T>(series, data, phi, theta, criterion_series::mean(mu, differenced));
        return true;
    }
    vector_t<T> z;
    const T sum_log_variances = standardised_robust_errors<T>(*series.arma, data, phi, theta,
                                                              criterion_series::mean(mu, path), z);
    residual[0] = sum_log_variances + static_cast<double>(z.size()) * log(tau_scale_sum(z));
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

namespace {

// The criterion on `series`, whose differences are w: in the ARMA form the filter's data come from
// the series' own model, its location and scale included. With regressors they come from the
// differences less the regression's at the start, `w_effect`: the regression errors, which the
// filter's noise scale and covariance describe, and not the regressors' own movements.
cost criterion(const problem& pb, const criterion_series& series, const Vector& w,
               const Vector& w_effect) {
    if (pb.regressors() > 0) {
        return cost(series, pb.differenced_model(w - w_effect));
    }
    return series.arma ? cost(*series.arma) : cost(series, pb.differenced_model(w));
}

}  // namespace

sarima_fit fit(const problem& pb) {
    // The criterion is resolved only to the M-scale's relative tolerance, 1e-6 of N ln T: a change
    // of L below 5e-7 N is no change of the fit.
    //
    // It is also a staircase. rho_tau steps up by 0.032 at 2.8, so L jumps by about 0.032 / mean
    // rho_tau, some 0.2, whenever a standardised error crosses 2.8, and the jets see only the
    // smooth part between the jumps. The errors near 2.8, and with them the jumps per unit of
    // parameter change, grow in number with n; near the optimum the Wolfe zoom then spends its
    // whole budget (20 steps an iteration by default) looking for a stretch between two jumps
    // where the curvature condition holds, for gains far below one jump. A budget of 6 steps ends
    // such a search with the best point of sufficient decrease it has found.
    ceres::Solver::Options options = make_solver_options();
    options.max_num_line_search_step_size_iterations = 6;
    const double count = pb.signed_count();
    const start_point start = hannan_rissanen_start(pb, true);
    const Vector effect = pb.differenced_regressors() * start.params.beta;
    const standard_fit fit = solve_signed(
        pb, start.params, start.result, criterion(pb, pb.standard, pb.w, effect),
        estimation_method::ftau, count, 5e-7 * static_cast<double>(pb.w.size()), options);
    return in_caller_units(
        pb, fit, criterion(pb, pb.caller_series(), pb.model.differenced, pb.model.sigma * effect));
}

}  // namespace quorvel::ftau
