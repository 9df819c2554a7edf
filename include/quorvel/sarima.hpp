// Seasonal and integrated models, ARIMA(p, d, q)(P, D, Q)s:
//
//     phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D (y_t - m_t) = theta(B) Theta(B^s) e_t,
//
// with the sign conventions of types.hpp for every factor. m_t is the mean mu when d + D = 0; with
// differencing there is no mean unless one is asked for, and then mu is the mean of the
// differenced series w = (1 - B)^d (1 - B^s)^D y (a drift when d + D = 1).
//
// How the estimators see it. The exact Gaussian likelihood is that of w, n - d - s D
// observations, and the MLE maximises it with a Kalman filter on w. Every other estimator runs its
// filter in levels, on the integrated AR polynomial phi(B) Phi(B^s) (1 - B)^d (1 - B^s)^D with
// the recursion constant c = mu (1 - sum of the stationary AR coefficients): one additive outlier
// in y spoils (d + 1)(D + 1) values of w, but in levels the filter judges y_t once and, when it
// rejects it, carries its cleaned value into every difference that uses it. The filtered tau
// estimator's robust Kalman-type filter keeps the state of the ARMA model of w and observes at
// each step the difference of y_t from the cleaned past levels.
//
// Missing levels (NaN). The filters in levels carry a missing level as their prediction, and the
// criteria count the observed levels' residuals. The MLE sees w: a difference that uses a missing
// level is missing, and the Kalman filter skips it, so d + 1 differences are lost around a gap
// for d = 1 (D = 0); the exact state-space form in levels would lose none. The filtered tau
// estimator's filter predicts its state through a gap without an update.
//
// The coefficients are estimated in factored form, each factor inside its own stationary or
// invertible region (estimators/parameter_map.hpp), on the series standardised by the robust
// location and scale of w, so that y -> a + b y gives the same coefficients and mu -> b mu (a + b
// mu when d + D = 0).
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "quorvel/diagnostics/trusted_filter.hpp"
#include "quorvel/model.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

struct sarima_model {
    // Throws std::invalid_argument for the orders and series model_spec refuses, include_mean
    // with d + D >= 2 (the mean of a twice-differenced series is not a drift any model here has),
    // and a differenced series without spread. include_mean defaults to d + D == 0.
    sarima_model(const Vector& y, const model_orders& orders,
                 std::optional<bool> include_mean = std::nullopt);
    // An ARMA model as the stationary ARIMA(p, 0, q) with a mean, with its location and scale
    // (which may have been assigned). Throws std::invalid_argument where validate_model does.
    explicit sarima_model(const arma_model& model);
    // With regressors X (n x k) beside the mean: y_t = m_t + x_t' beta + u_t (filters/
    // deterministic.hpp), the regression on the differences with differencing. Throws
    // std::invalid_argument, beside the above, for X of another number of rows, a value of X that
    // is not finite, and columns that are not linearly independent (a constant column among them
    // when the mean is fitted) at the observed differences.
    sarima_model(const Vector& y, const model_orders& orders, const Eigen::MatrixXd& regressors,
                 std::optional<bool> include_mean = std::nullopt);

    Vector y;  // levels
    model_orders orders;
    bool include_mean = true;
    int n = 0;
    Vector differenced;          // w, length n - d - s D
    double mu = 0.0;             // median of w
    double sigma = 0.0;          // bisquare M-scale of w about its median
    int start = 0;               // d + s D: the first level with a difference
    Eigen::MatrixXd regressors;  // X, n x k; no columns without regressors

    int differencing_order() const { return orders.d + orders.seasonal_d; }
    int ar_length() const { return orders.p + orders.period * orders.seasonal_p; }
    int ma_length() const { return orders.q + orders.period * orders.seasonal_q; }
    int integrated_length() const { return ar_length() + start; }
    // The first residual of a recursion in levels: the longer of the integrated AR and the MA.
    int level_start() const;
};

// Factored coefficients. mu is the mean (d + D = 0), the constant of the differenced series, or 0
// when no mean is fitted.
struct sarima_params {
    Vector phi;
    Vector theta;
    Vector seasonal_phi;
    Vector seasonal_theta;
    double mu = 0.0;
    Vector beta = Vector();  // the regressors' coefficients; empty without regressors
};

struct sarima_fit {
    sarima_model model;
    sarima_params params;
    estimation_result result;
    std::optional<sarima_params> initial_params;
    std::optional<estimation_result> initial_result;
};

// The coefficients 1 - sum_j delta_j B^j of (1 - B)^d (1 - B^s)^D: delta, length d + s D.
Vector differencing_coefficients(const model_orders& orders);

// w = (1 - B)^d (1 - B^s)^D y, length n - d - s D (empty when that is not positive).
Vector difference(const Vector& y, const model_orders& orders);

// y with its missing values before `start` filled by the straight line between their observed
// neighbours: a recursion in levels has no prediction to carry there, and the mean a stationary
// model would carry does not exist for an integrated one. y itself when it has no gap there.
Vector with_start_up_filled(const Vector& y, int start);
// The AR polynomial 1 - sum_j a_j B^j = (1 - sum_i phi_i B^i)(1 - sum_k delta_k B^k): a has length
// phi.size() + delta.size(). The integrated polynomial of a model in levels.
template <typename T>
vector_t<T> integrated_coefficients(const vector_t<T>& phi, const Vector& delta) {
    const Eigen::Index p = phi.size();
    const Eigen::Index k = delta.size();
    vector_t<T> a = vector_t<T>::Constant(p + k, T(0.0));
    a.head(p) = phi;
    for (Eigen::Index j = 1; j <= k; ++j) {
        a[j - 1] += delta[j - 1];
        for (Eigen::Index i = 1; i <= p; ++i) {
            a[i + j - 1] -= phi[i - 1] * delta[j - 1];
        }
    }
    return a;
}

// Throws std::invalid_argument (naming `what`) unless the coefficient vectors have the model's
// orders and every value is finite.
void validate_sarima_params(const sarima_model& model, const sarima_params& params,
                            const std::string& what);

// The expanded stationary AR (length p + s P) and MA (q + s Q) coefficients, and the integrated
// AR coefficients (length p + s P + d + s D), with the sign conventions of phi and theta.
std::tuple<Vector, Vector, Vector> sarima_polynomials(const sarima_model& model,
                                                      const sarima_params& params);

// Fits by the estimator the registry names "ols", "mle", "ftau", "s", "mm" or "bip_mm";
// std::invalid_argument for another name.
sarima_fit fit_sarima(const sarima_model& model, const std::string& method);

// The exact Gaussian log-likelihood of w at the parameters, the innovation variance at its
// maximising value: what R's arima reports for the same model. With regressors, w is the
// differenced series less the differenced regression.
double sarima_log_likelihood(const sarima_model& model, const sarima_params& params);

// The asymptotic Fisher information of the factored parameters (phi, theta, Phi, Theta, then mu
// when it is fitted) for n - d - s D Gaussian observations of w with innovation standard deviation
// `scale`: J' I J, where I is the information of the expanded ARMA coefficients and J the
// Jacobian of the expanded coefficients with respect to the factored ones. NaN where the
// expanded model has no information (non-stationary, non-invertible). With regressors their
// coefficients beta follow, with the information X~' X~ / scale^2 of the differenced regressors
// filtered by the inverse of the ARMA model, and none shared with the other parameters.
Eigen::MatrixXd sarima_information(const sarima_model& model, const sarima_params& params,
                                   double scale);

// The exact forecasts of y_{n+1} .. y_{n+steps} given the whole series: the means and the standard
// deviations of their errors in units of the innovation standard deviation. The Kalman filter on
// w, started from its stationary distribution, gives the exact state at the end of the series
// and its covariance, which on a short series with a seasonal MA factor near -1 is far from 0;
// the state is predicted onwards and each w forecast is integrated with the known and forecast
// levels, y_{n+h} = w_{n+h} + sum_j delta_j y_{n+h-j}. The level errors follow the same sums of
// the w errors, so the covariance of the state and of the last d + s D level errors is carried
// together: the variances widen without bound when d + D > 0. Throws std::invalid_argument for
// parameters of the wrong lengths, steps below 0, or an expanded AR part with no stationary
// distribution. With missing levels, a difference that uses one is missing and the filter keeps
// its prediction there; the last d + s D levels must be observed (std::invalid_argument if not).
// A model with regressors needs their future values: std::invalid_argument.
std::pair<Vector, Vector> sarima_forecast(const sarima_model& model, const sarima_params& params,
                                          int steps);

// The residuals of the filter the fit's method trusts, run in levels on the integrated model:
// the classical recursion for OLS and MLE (every observation at face value, a flagged one cleaned
// to its prediction), its cleaning form for S, MM and the filtered tau estimator, and the BIP
// filter for a BIP-MM fit whose BIP candidate won, each with the scale of trusted_filter.hpp.
// Everything has length n: the first d + s D residuals have no difference to come from and are
// NaN; the recursion's start-up up to `start` is 0. The robust filters of a differenced model
// judge those start-up levels by the BIP filter in levels run backwards (judge_start_up,
// filters/bip.hpp) and start from its backcasts of the ones it rejects: those are flagged, with
// their backward residual, and cleaned to the backcast. An additive outlier in y is
// judged once, at its own time: once rejected, its cleaned value is what every later difference
// sees, so the differences it would have spoiled (t + 1, t + s, ...) are not flagged for it.
// A missing level is carried as the filter's one-sided prediction, which is also its value in
// `cleaned` (no smoother runs over an integrated model); its residual is NaN and never flagged.
// Throws std::invalid_argument for a threshold that is not positive.
filtered_series sarima_filter_residuals(const sarima_fit& fit, double threshold);

}  // namespace quorvel
