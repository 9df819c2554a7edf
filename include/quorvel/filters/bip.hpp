// Residuals with bounded innovation propagation (BIP) and the BIP innovation scale.
//
// In the BIP recursion a past residual enters only through sigma * eta(u / sigma), where eta is
// psi_optimal: the identity up to 2, bent down between 2 and 3, and 0 beyond 3 (and for NaN). For
// t >= r = max(p, q):
//
//     u_t = (((y_t - c) - sum_j phi_j (y_{t-j} - u_{t-j}))
//            - sum_j theta_j sigma eta(u_{t-j} / sigma)) - sum_j phi_j sigma eta(u_{t-j} / sigma),
//
// with c = mu (1 - sum_j phi_j). With eta replaced by the identity this is the classical
// recursion; with eta bounded, an outlier gives one large residual but does not propagate into
// the following ones. The first r residuals are zero, and the result always has length n.
//
// What the recursion carries forward as the past value of the series, y_t - u_t + sigma eta(u_t /
// sigma), is its cleaned value: y_t itself while |u_t| <= 2 sigma, the prediction y_t - u_t beyond
// 3 sigma. The residuals a fit is judged by come from the form of this filter that can keep a
// rejected observation the next ones confirm (filters/anchored.hpp).
//
// The innovation scale divides a series scale by l = 1 + kappa^2 sum_{m=1}^{99-p} lambda_m^2,
// kappa^2 = 0.8725^2, where lambda_0 = 1 and lambda_m = sum_j phi_j lambda_{m-j} - theta_m are the
// MA(inf) weights of (1 - sum theta_j B^j) / (1 - sum phi_j B^j). Note the minus sign of theta,
// the truncation at lag 99 - p and the division by l itself, not by its square root. The weights
// stop at lag 99 - p whatever q is, so MA coefficients beyond that lag (in particular any theta_j
// with j >= 100) do not enter, and every q is accepted. For p >= 99 the sum is empty and the
// series scale is returned unchanged.
#pragma once

#include <utility>

#include "quorvel/filters/deterministic.hpp"
#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// The orders are the coefficients' lengths, r = max(p, q). Requires model.n == model.y.size().
// sigma is the scale of the standardisation; a jet sigma carries its derivatives through every
// step. `mean` is mu, or mu plus a regression's path (filters/deterministic.hpp).
template <typename T>
vector_t<T> bip_residuals(const arma_model& model, const vector_t<T>& phi, const vector_t<T>& theta,
                          const deterministic_arg<T>& mean, const T& sigma);

// The same filter on y with the recursion constant c given (see classical.hpp): run in levels on an
// integrated AR polynomial, a rejected y_t is replaced by its cleaned value in every difference
// that uses it.
template <typename T>
vector_t<T> bip_residuals_with_constant(const Vector& y, const vector_t<T>& phi,
                                        const vector_t<T>& theta, const deterministic_arg<T>& c,
                                        const T& sigma);

// The filter in levels of an integrated model, phi its AR polynomial with the differences
// multiplied in. A level replaced by its prediction is not forgotten as it is by a stationary
// model, whose predictions revert to the mean: every later prediction carries it on. When the
// prediction was wrong and not the observation (a start-up level the recursion could not judge,
// a shift of the level, a turn in a gap), each later observation at that lag is rejected in turn
// and the filter never finds the series again. So a rejection (|u| > 2 sigma) whose prediction
// used a level replaced by a chain of 3 such rejections (a gap counting as one) is not made: the
// observation is kept as it is, and only its residual's bounded part sigma eta(u / sigma) enters
// the moving average. A missing level (NaN) is carried as its prediction and has no residual;
// the start-up levels must be observed.
template <typename T>
vector_t<T> bip_level_residuals(const Vector& y, const vector_t<T>& phi, const vector_t<T>& theta,
                                const deterministic_arg<T>& c, const T& sigma);

// The levels the filter in levels carries: y where it keeps the observation, its cleaned value
// where it rejects it, its prediction at a gap.
Vector bip_level_cleaned(const Vector& y, const Vector& phi, const Vector& theta, double c,
                         double sigma);

// The levels before a recursion's start (the first `start`) have no residual of their own, yet
// every later prediction differences them: taken as they are, an outlier among them is never
// rejected, and its replacement of the later levels it spoils is carried on. A time-reversed
// series has the same model (with the constant's sign flipped for an odd number of differences,
// which the caller passes in c), so the filter in levels run backwards judges them: a start-up
// level it rejects outright (|u| > 3 sigma) is replaced by its backcast. `y` is y with those
// replaced, `residuals` holds their backward residuals (0 elsewhere), `rejected` marks them.
struct start_up_judgement {
    Vector y;
    Vector residuals;
    Eigen::Array<bool, Eigen::Dynamic, 1> rejected;
};

start_up_judgement judge_start_up(const Vector& y, const Vector& phi, const Vector& theta, double c,
                                  double sigma, int start);

// The judgement's replacements that each lower scale_of(levels) (a robust scale of the filter's
// residuals on those levels), tried one at a time in time order from y itself. Among outliers of
// its own the backward filter can misjudge a level, and a wrong backcast would spoil every later
// difference that uses it.
template <typename ScaleOf>
start_up_judgement confirmed_start_up(const Vector& y, const start_up_judgement& judged,
                                      ScaleOf&& scale_of) {
    start_up_judgement out{y, Vector::Zero(y.size()),
                           Eigen::Array<bool, Eigen::Dynamic, 1>::Constant(y.size(), false)};
    double scale = scale_of(out.y);
    for (Eigen::Index t = 0; t < y.size(); ++t) {
        if (!judged.rejected[t]) {
            continue;
        }
        Vector trial = out.y;
        trial[t] = judged.y[t];
        const double trial_scale = scale_of(trial);
        if (trial_scale < scale) {
            scale = trial_scale;
            out.y = std::move(trial);
            out.residuals[t] = judged.residuals[t];
            out.rejected[t] = true;
        }
    }
    return out;
}

// series_scale is a constant (the model's sigma); p and q are the lengths of phi and theta.
template <typename T>
T bip_innovation_scale(double series_scale, const vector_t<T>& phi, const vector_t<T>& theta);

}  // namespace quorvel
