/*
 * Filters an ARMA series so that an outlying value moves the state by a bounded amount. A first
 * stage, free of the ARMA parameters, estimates the noise scale and a starting covariance from the
 * clipped series. The recursion then predicts and corrects from t = 1 on and hands each step to a
 * callback, which either records errors, scales and cleaned values or gathers standardised errors
 * for the scale objective. Missing values pass through as pure predictions.
 */
#include "quorvel/filters/robust_filter.hpp"

#include <cmath>
#include <cstdlib>

#include "quorvel/missing.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

// The autocovariances of a series with gaps average the products of the pairs that are both
// observed, each lag over its own count of pairs.
Eigen::MatrixXd autocovariance_through_gaps(const Vector& x, const Vector& y, int m) {
    const Eigen::Index n = x.size();
    // Lags of n or more are never reached below and keep autocovariance 0.
    Vector gamma = Vector::Zero(m);
    for (Eigen::Index lag = 0; lag < m && lag < n; ++lag) {
        double sum = 0.0;
        Eigen::Index pairs = 0;
        for (Eigen::Index t = 0; t + lag < n; ++t) {
            if (!is_missing(y[t]) && !is_missing(y[t + lag])) {
                sum += x[t] * x[t + lag];
                ++pairs;
            }
        }
        gamma[lag] = pairs > 0 ? sum / static_cast<double>(pairs) : 0.0;
    }
    Eigen::MatrixXd matrix(m, m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            matrix(i, j) = gamma[std::abs(i - j)];
        }
    }
    return matrix;
}

// Each value is centred at the median and clipped before any product is taken, so one outlier
// cannot dominate the autocovariances. With a median of 10 and sigma = 2 the bound is 2.69, and a
// value of 20 enters as 2.69 instead of 10.
Eigen::MatrixXd clipped_autocovariance(const arma_model& model, double median_y, int m) {
    Vector clipped(model.n);
    const bool gaps = has_missing(model.y);
    for (int t = 0; t < model.n; ++t) {
        clipped[t] = gaps && is_missing(model.y[t])
                         ? 0.0
                         : psi_huber(model.y[t] - median_y, 1.345 * model.sigma);
    }
    // The 0 stored for a missing value is only a placeholder: the version for gaps tests model.y
    // itself and leaves those pairs out of both the sum and the count.
    return gaps ? autocovariance_through_gaps(clipped, model.y, m)
                : autocovariance_matrix(clipped, m);
}

Vector observed_series(const arma_model& model) {
    return has_missing(model.y) ? observed_values(model.y) : model.y;
}

}  // namespace

// Nothing here depends on phi, theta or mu, so one result can serve many evaluations of the filter
// on the same model and m. The median and scale come from the observed values alone.
robust_filter_data make_robust_filter_data(const arma_model& model, int m) {
    const auto [median_y, scale] =
        median_and_m_scale(observed_series(model), rho_bisquare_vector<double>);
    return {scale, clipped_autocovariance(model, median_y, m)};
}

template <typename T>
matrix_t<T> robust_autocovariance_matrix(const arma_model& model, int m) {
    return clipped_autocovariance(model, median<double>(observed_series(model)), m).cast<T>();
}

// Rebuilds the starting data on every call; a caller that tries many parameter values can build it
// once and use the overload that takes it.
template <typename T>
robust_filter_output<T> robust_filter(const arma_model& model, int m, const vector_t<T>& phi,
                                      const vector_t<T>& theta, const T& mu) {
    return robust_filter(model, make_robust_filter_data(model, m), phi, theta, mu);
}

namespace {

// The filter run, handing step(t, e_t, s_t, clean_t) every step from t = 1 on, clean_t = mu + the
// corrected first state component.
template <typename T, typename Step>
void run_filter(const arma_model& model, const robust_filter_data& data, const vector_t<T>& phi,
                const vector_t<T>& theta, const deterministic<T>& mean, Step&& step) {
    using std::sqrt;
    const int n = model.n;
    const int m = static_cast<int>(data.covariance.rows());
    const arma_state_space<T> model_form(m, phi, theta);
    const double noise_variance = data.noise_scale * data.noise_scale;
    // The starting covariance is an estimate from the data, cast to T, and a copy, because the
    // recursion overwrites it while data may be used again.
    matrix_t<T> covariance = data.covariance.cast<T>();
    matrix_t<T> work(m, m);
    vector_t<T> state = vector_t<T>::Constant(m, T(0.0));
    vector_t<T> column(m);
    with_terms(mean, [&](const auto& mean_at) {
        for (int t = 1; t < n; ++t) {
            // Prediction comes first in every step: s and the error below must refer to the state
            // before y[t] has been used.
            model_form.predict_state(state);
            model_form.predict_covariance(covariance, noise_variance, work);
            const T s = sqrt(covariance(0, 0));
            if (is_missing(model.y[t])) {
                // Nothing to correct with: the prediction is carried, and the error is 0.
                step(t, T(0.0), s, mean_at(t) + state[0]);
                continue;
            }
            // The first column divided by s: in the units of y, where the covariances are in its
            // square, whose products would overflow for a series of values beyond about 1e77.
            for (int i = 0; i < m; ++i) {
                column[i] = covariance(i, 0) / s;
            }
            const T e = (model.y[t] - mean_at(t)) - state[0];
            const T z = e / s;
            // Up to |z| = 1.55 psi is z, the ordinary Kalman correction. Beyond that it stays at
            // the bound: with s = 2 and e = 6.2, z is 3.1 and psi 1.55, so state[0], whose column
            // entry is s, moves by 3.1, half the error.
            const T psi = psi_huber(z, 1.55);
            for (int i = 0; i < m; ++i) {
                state[i] += column[i] * psi;
            }
            // psi / z is 0 / 0 at z = 0; that step is given weight 0 and leaves the covariance
            // unreduced.
            const T weight = value_of(z) == 0.0 ? T(0.0) : psi / z;
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < m; ++j) {
                    // The column already carries 1 / s, so the product is the usual c c' / s^2.
                    // The variance of the first component falls from s^2 to s^2 (1 - weight): to 0
                    // for an unclipped value, but only from 4 to 2 for weight 0.5.
                    covariance(i, j) -= weight * (column[i] * column[j]);
                }
            }
            // The error and scale are those of the prediction, while the cleaned value uses the
            // corrected state. An unclipped observation therefore comes back as y[t] up to
            // rounding, and an outlier is pulled towards its prediction.
            step(t, e, s, mean_at(t) + state[0]);
        }
    });
}

// Stores every step. A null cleaned pointer skips the cleaned series, otherwise the vector is
// resized to n.
template <typename T>
robust_filter_output<T> recorded_filter(const arma_model& model, const robust_filter_data& data,
                                        const vector_t<T>& phi, const vector_t<T>& theta,
                                        const T& mu, vector_t<T>* cleaned) {
    const int n = model.n;
    // The recursion reports nothing for t = 0, so entry 0 keeps error 0 and scale 1; the cleaned
    // value at 0 is likewise set here and not in the callback.
    robust_filter_output<T> out{vector_t<T>::Constant(n, T(0.0)), vector_t<T>::Constant(n, T(1.0))};
    if (cleaned != nullptr) {
        cleaned->resize(n);
        (*cleaned)[0] = is_missing(model.y[0]) ? mu : T(model.y[0]);
    }
    run_filter<T>(model, data, phi, theta, mu, [&](int t, const T& e, const T& s, const T& clean) {
        out.errors[t] = e;
        out.scales[t] = s;
        if (cleaned != nullptr) {
            (*cleaned)[t] = clean;
        }
    });
    return out;
}

}  // namespace

template <typename T>
robust_filter_output<T> robust_filter(const arma_model& model, const robust_filter_data& data,
                                      const vector_t<T>& phi, const vector_t<T>& theta,
                                      const T& mu) {
    return recorded_filter<T>(model, data, phi, theta, mu, nullptr);
}

robust_filter_output<double> robust_filter(const arma_model& model, const robust_filter_data& data,
                                           const Vector& phi, const Vector& theta, double mu,
                                           Vector& cleaned) {
    return recorded_filter<double>(model, data, phi, theta, mu, &cleaned);
}

// Returns the sum of log s_t^2 over the observed times and fills z with e_t / s_t, closed up over
// the gaps. For three values with the middle one missing, z has two entries: 0 for t = 0 and the
// standardised error of t = 2.
template <typename T>
T standardised_robust_errors(const arma_model& model, const robust_filter_data& data,
                             const vector_t<T>& phi, const vector_t<T>& theta,
                             const deterministic_arg<T>& mean, vector_t<T>& z) {
    using std::log;
    // Missing values have no error: z holds the observed ones only.
    z.resize(observed_count(model.y));
    // e_0 = 0 with s_0 = 1: z_0 = 0, and log s_0^2 = 0.
    Eigen::Index k = 0;
    // Entry 0 takes a slot only when y[0] is observed, which keeps k in step with the observed
    // count that z was sized to.
    if (model.n > 0 && !is_missing(model.y[0])) {
        z[k++] = T(0.0);
    }
    T sum_log_variances(0.0);
    run_filter<T>(model, data, phi, theta, mean, [&](int t, const T& e, const T& s, const T&) {
        // The filter also reports missing times, with error 0; counting them would write past the
        // end of z and add their variances to the sum.
        if (is_missing(model.y[t])) {
            return;
        }
        sum_log_variances += log(s * s);
        z[k++] = e / s;
    });
    return sum_log_variances;
}

// The M-scale s0 of z sets the unit for a second, bounded loss, and the result is s0^2 times the
// sum of that loss, not its mean, so it grows with the length of z. An empty z makes m_scale
// throw.
template <typename T>
T tau_scale_sum(const vector_t<T>& z) {
    const T s0 = m_scale<T>(z, 0.5, rho_bisquare_scale);
    return s0 * s0 * sum_rho(z, s0, rho_tau_scale);
}

// The template bodies live in this file, so other translation units can link only against the
// types instantiated here.
template matrix_t<double> robust_autocovariance_matrix<double>(const arma_model&, int);
template matrix_t<jet> robust_autocovariance_matrix<jet>(const arma_model&, int);
template robust_filter_output<double> robust_filter<double>(const arma_model&, int,
                                                            const vector_t<double>&,
                                                            const vector_t<double>&, const double&);
template robust_filter_output<jet> robust_filter<jet>(const arma_model&, int, const vector_t<jet>&,
                                                      const vector_t<jet>&, const jet&);
template robust_filter_output<double> robust_filter<double>(const arma_model&,
                                                            const robust_filter_data&,
                                                            const vector_t<double>&,
                                                            const vector_t<double>&, const double&);
template robust_filter_output<jet> robust_filter<jet>(const arma_model&, const robust_filter_data&,
                                                      const vector_t<jet>&, const vector_t<jet>&,
                                                      const jet&);
template double standardised_robust_errors<double>(const arma_model&, const robust_filter_data&,
                                                   const vector_t<double>&, const vector_t<double>&,
                                                   const deterministic<double>&, vector_t<double>&);
template jet standardised_robust_errors<jet>(const arma_model&, const robust_filter_data&,
                                             const vector_t<jet>&, const vector_t<jet>&,
                                             const deterministic<jet>&, vector_t<jet>&);
template double tau_scale_sum<double>(const vector_t<double>&);
template jet tau_scale_sum<jet>(const vector_t<jet>&);

}  // namespace quorvel
