/*
 * Evaluates the concentrated Gaussian likelihood of an ARMA model and minimises it over the
 * parameters. The cost functor first solves for the stationary state covariance, then streams
 * innovations and their variances out of the Kalman filter into two running sums, which combine
 * into a single residual. A stored filter run goes through the same sums. The fit solves on the
 * problem's own scaled differences, then builds a second cost on the caller's differences for the
 * conversion back to the caller's units.
 */
#include "estimators/mle.hpp"

#include <cmath>
#include <limits>

#include "estimators/frame.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "quorvel/filters/kalman.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

namespace mle {

namespace {

// The sums of L, accumulated one step at a time.
template <typename T>
struct criterion_sums {
    T sum_squares{0.0};
    T sum_log_variances{0.0};

    void add(const T& v, const T& f) {
        using std::log;
        using std::sqrt;
        // Dividing by the standard deviation makes u * u equal v^2 / f: v = 3 with f = 4 adds 2.25
        // to the squares and ln 4 to the logs.
        const T u = v / sqrt(f);
        sum_squares += u * u;
        sum_log_variances += log(f);
    }
    T criterion(Eigen::Index n) const {
        using std::log;
        return static_cast<double>(n) * log(sum_squares) + sum_log_variances;
    }
};

}  // namespace

template <typename T>
T concentrated_criterion(const kalman_output<T>& filtered) {
    criterion_sums<T> sums;
    Eigen::Index observed = 0;
    for (Eigen::Index t = 0; t < filtered.innovations.size(); ++t) {
        // A step with a NaN variance is left out of the count as well as the sums, so n stays
        // equal to the number of terms in S. One NaN let through would turn the whole criterion
        // into NaN.
        if (std::isnan(value_of(filtered.variances[t]))) {
            continue;
        }
        sums.add(filtered.innovations[t], filtered.variances[t]);
        ++observed;
    }
    return sums.criterion(observed);
}

cost::cost(const arma_model& model, const Eigen::MatrixXd& regressors)
    : model(model),
      state_dim(state_dimension(model.p, model.q)),
      observed(observed_count(model.y)),
      regressors(regressors) {}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      const vector_t<T>& beta, T* residual) const {
    matrix_t<T> start;
    // The failure is reported through the value: the functor still returns true, and the filter is
    // not run because it would have no starting covariance.
    if (!stationary_covariance(arma_state_space<T>(state_dim, phi, theta), start)) {
        residual[0] = T(std::numeric_limits<double>::infinity());
        return true;
    }
    criterion_sums<T> sums;
    const vector_t<T> path = regression_path<T>(regressors, beta);
    run_kalman_filter(model, start, phi, theta,
                      path.size() > 0 ? deterministic<T>(mu, path) : deterministic<T>(mu),
                      [&sums](int, const T& v, const T& f) { sums.add(v, f); });
    // The count was fixed at construction, so it matches the sums only if the filter calls back
    // once for each observed value.
    residual[0] = sums.criterion(observed);
    return true;
}

template double concentrated_criterion<double>(const kalman_output<double>&);
template jet concentrated_criterion<jet>(const kalman_output<jet>&);
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, const vector_t<double>&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    const vector_t<jet>&, jet*) const;

sarima_fit fit(const problem& pb) {
    // A change of 1e-6 in L is far below any difference of log-likelihoods that matters.
    const start_point start = hannan_rissanen_start(pb, false);
    const standard_fit fit =
        solve_signed(pb, start.params, start.result,
                     cost(pb.likelihood_model(pb.w), pb.differenced_regressors()),
                     estimation_method::mle, pb.signed_count(), 1e-6);
    // The regressors are differenced with the same orders as the series, so that their rows line
    // up with the differenced values. Without regressors the matrix has no columns and the loop
    // does nothing.
    Eigen::MatrixXd caller_regressors(pb.model.differenced.size(), pb.regressors());
    for (int j = 0; j < pb.regressors(); ++j) {
        caller_regressors.col(j) = difference(pb.model.regressors.col(j), pb.model.orders);
    }
    return in_caller_units(pb, fit,
                           cost(pb.likelihood_model(pb.model.differenced), caller_regressors));
}

}  // namespace mle

}  // namespace quorvel
