#include "quorvel/estimators/mle.hpp"

#include <cmath>
#include <limits>

#include "quorvel/estimators/frame.hpp"
#include "quorvel/estimators/hannan_rissanen.hpp"
#include "quorvel/estimators/signed_criterion.hpp"

namespace quorvel {

namespace mle {

namespace {

// Whether an entry of the predicted covariance has stopped moving: to 1e-13 of its size, derivative
// slots included, so that the jets' derivatives have settled as well as the values.
bool settled(double x, double previous) {
    return std::abs(x - previous) <= 1e-13 * (1.0 + std::abs(x));
}

bool settled(const jet& x, const jet& previous) {
    if (!settled(x.a, previous.a)) {
        return false;
    }
    for (int slot = 0; slot < 4; ++slot) {
        if (!settled(x.v[slot], previous.v[slot])) {
            return false;
        }
    }
    return true;
}

// The filter from a zero state with the given covariance, handing each step's innovation v_t and
// its variance F_t to step(t, v, f). The criterion consumes them as they come: storing two jet
// vectors of the series' length on every evaluation only to sum them afterwards cost page faults
// (the allocator hands such blocks back to the system between evaluations) and a trip through
// memory.
template <typename T, typename Step>
void run_kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                       const vector_t<T>& phi, const vector_t<T>& theta, const T& mu, Step&& step) {
    const int n = model.n;
    const int m = static_cast<int>(covariance.rows());
    const arma_state_space<T> model_form(m, phi, theta);
    matrix_t<T> p = covariance;
    matrix_t<T> previous = matrix_t<T>::Constant(m, m, T(std::numeric_limits<double>::quiet_NaN()));
    matrix_t<T> work(m, m);
    vector_t<T> a = vector_t<T>::Constant(m, T(0.0));
    vector_t<T> k(m);
    // With an invertible MA part the predicted covariance converges geometrically to its steady
    // state. Once it has stopped moving, F_t and the gain are constant and the O(m^2) covariance
    // steps are skipped: the rest of the run costs O(m) a step.
    bool steady = false;
    for (int t = 0; t < n; ++t) {
        model_form.predict_state(a);
        if (!steady) {
            model_form.predict_covariance(p, 1.0, work);
            steady = true;
            for (int i = 0; i < m && steady; ++i) {
                for (int j = 0; j < m && steady; ++j) {
                    steady = settled(p(i, j), previous(i, j));
                }
            }
            previous = p;
            for (int i = 0; i < m; ++i) {
                k[i] = p(i, 0);
            }
        }
        const T f = k[0];
        const T v = (model.y[t] - mu) - a[0];
        for (int i = 0; i < m; ++i) {
            a[i] += (v * k[i]) / f;
        }
        if (!steady) {
            for (int i = 0; i < m; ++i) {
                for (int j = 0; j < m; ++j) {
                    p(i, j) -= (k[i] * k[j]) / f;
                }
            }
        }
        step(t, v, f);
    }
}

// The sums of L, accumulated one step at a time.
template <typename T>
struct criterion_sums {
    T sum_squares{0.0};
    T sum_log_variances{0.0};

    void add(const T& v, const T& f) {
        using std::log;
        using std::sqrt;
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
kalman_output<T> kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                               const vector_t<T>& phi, const vector_t<T>& theta, const T& mu) {
    kalman_output<T> out{vector_t<T>(model.n), vector_t<T>(model.n)};
    run_kalman_filter(model, covariance, phi, theta, mu, [&out](int t, const T& v, const T& f) {
        out.innovations[t] = v;
        out.variances[t] = f;
    });
    return out;
}

template <typename T>
T concentrated_criterion(const kalman_output<T>& filtered) {
    criterion_sums<T> sums;
    const Eigen::Index n = filtered.innovations.size();
    for (Eigen::Index t = 0; t < n; ++t) {
        sums.add(filtered.innovations[t], filtered.variances[t]);
    }
    return sums.criterion(n);
}

cost::cost(const arma_model& model) : model(model), state_dim(state_dimension(model.p, model.q)) {}

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    matrix_t<T> start;
    if (!stationary_covariance(arma_state_space<T>(state_dim, phi, theta), start)) {
        residual[0] = T(std::numeric_limits<double>::infinity());
        return true;
    }
    criterion_sums<T> sums;
    run_kalman_filter(model, start, phi, theta, mu,
                      [&sums](int, const T& v, const T& f) { sums.add(v, f); });
    residual[0] = sums.criterion(model.n);
    return true;
}

template kalman_output<double> kalman_filter<double>(const arma_model&, const matrix_t<double>&,
                                                     const vector_t<double>&,
                                                     const vector_t<double>&, const double&);
template kalman_output<jet> kalman_filter<jet>(const arma_model&, const matrix_t<jet>&,
                                               const vector_t<jet>&, const vector_t<jet>&,
                                               const jet&);
template double concentrated_criterion<double>(const kalman_output<double>&);
template jet concentrated_criterion<jet>(const kalman_output<jet>&);
template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

}  // namespace mle

namespace estimators {

arma_fit mle(const arma_model& model) {
    const arma_model standard = standardised(model);
    // A change of 1e-6 in L is far below any difference of log-likelihoods that matters.
    const arma_fit fit =
        run_signed_estimation(standard, hannan_rissanen_fit(standard),
                              ::quorvel::mle::cost(standard), estimation_method::mle, 1e-6);
    return fit_in_caller_units(model, fit, ::quorvel::mle::cost(model));
}

}  // namespace estimators

}  // namespace quorvel
