// State-space form of an ARMA(p, q) model, shared by the Kalman filters of the MLE and of the
// filtered tau estimator.
//
// With state dimension m = max(p, q + 1), the deviations x_t = y_t - mu follow
//
//     a_t = F a_{t-1} + g eps_t,    x_t = h' a_t,
//
// where F has phi_1..phi_p in its first column and ones on its superdiagonal, g = (1, theta_1, ...,
// theta_q, 0, ...) and h = (1, 0, ..., 0): the observation is the first state component.
//
// Both filters run on the deviations from a zero state, that is from the stationary mean of the
// state. Running them on y itself with the intercept c = (mu (1 - sum_j phi_j), 0, ...) from a zero
// state would make the first prediction mu (1 - sum_j phi_j) instead of mu; the transient that
// follows costs the criteria an amount that grows with |mu| / sigma, and the estimates of phi and
// theta would change when a constant is added to the series.
//
// F is never stored as a matrix. Its companion structure makes F a and F P F' cost O(m) and O(m^2)
// instead of O(m^2) and O(m^3), with the same values as the dense products (only terms that are
// exact zeros or multiplications by one are left out). Both filters update their state in place
// with scratch they allocate once per run, so a filter step never touches the heap.
#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

template <typename T>
using matrix_t = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

// max(p, q + 1), at least 1.
inline int state_dimension(int p, int q) {
    return p > q + 1 ? p : q + 1;
}

// m itself, after checking that it can hold an ARMA(p, q) model: m >= max(p, q + 1). Throws
// std::invalid_argument otherwise.
inline int checked_state_dimension(int m, Eigen::Index p, Eigen::Index q) {
    const int needed = state_dimension(static_cast<int>(p), static_cast<int>(q));
    if (m < needed) {
        throw std::invalid_argument(
            "the state dimension is " + std::to_string(m) + " but an ARMA(" + std::to_string(p) +
            ", " + std::to_string(q) +
            ") model needs at least max(p, q + 1) = " + std::to_string(needed));
    }
    return m;
}

template <typename T>
struct arma_state_space {
    // Throws std::invalid_argument unless m >= max(p, q + 1).
    arma_state_space(int m, const vector_t<T>& phi, const vector_t<T>& theta)
        : ar(vector_t<T>::Constant(checked_state_dimension(m, phi.size(), theta.size()), T(0.0))),
          loading(vector_t<T>::Constant(m, T(0.0))) {
        ar.head(phi.size()) = phi;
        loading[0] = T(1.0);
        loading.segment(1, theta.size()) = theta;
    }

    int dim() const { return static_cast<int>(ar.size()); }

    // a <- F a.
    void predict_state(vector_t<T>& state) const {
        const int m = dim();
        const T first = state[0];
        for (int i = 0; i + 1 < m; ++i) {
            state[i] = ar[i] * first + state[i + 1];
        }
        state[m - 1] = ar[m - 1] * first;
    }

    // P <- F P F' + noise_variance g g' for a symmetric P. `work` must be m x m; its content is
    // overwritten. Only the upper triangle is computed and then mirrored, so P stays exactly
    // symmetric however long the filter runs.
    void predict_covariance(matrix_t<T>& covariance, double noise_variance,
                            matrix_t<T>& work) const {
        const int m = dim();
        // work = F P: row i is phi_i times row 0 of P plus row i + 1 of P.
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                work(i, j) = ar[i] * covariance(0, j);
                if (i + 1 < m) {
                    work(i, j) += covariance(i + 1, j);
                }
            }
        }
        // P = work F' + noise g g': column j of work F' is phi_j times column 0 of work plus
        // column j + 1 of work.
        for (int i = 0; i < m; ++i) {
            for (int j = i; j < m; ++j) {
                T value = work(i, 0) * ar[j];
                if (j + 1 < m) {
                    value += work(i, j + 1);
                }
                covariance(i, j) = value + (noise_variance * loading[i]) * loading[j];
                covariance(j, i) = covariance(i, j);
            }
        }
    }

    vector_t<T> ar;       // first column of F: phi padded with zeros to length m
    vector_t<T> loading;  // g
};

// The stationary covariance of the state for unit innovation variance, the solution P of
// P = F P F' + g g'. Doubling: from P = g g' and A = F, the steps P <- P + A P A', A <- A A sum the
// first 2^k terms of sum_j F^j g g' F'^j, which fall off like the j-th power of F's spectral
// radius, so a few dozen steps settle any stable F at O(m^3) each. Written with plain products so
// that jets pass through. Returns false, leaving `covariance` alone, when F is not stable (an AR
// root on or inside the unit circle): the model then has no stationary distribution.
template <typename T>
bool stationary_covariance(const arma_state_space<T>& form, matrix_t<T>& covariance) {
    using std::abs;
    const int m = form.dim();
    matrix_t<T> power = matrix_t<T>::Constant(m, m, T(0.0));
    for (int i = 0; i < m; ++i) {
        power(i, 0) = form.ar[i];
        if (i + 1 < m) {
            power(i, i + 1) = T(1.0);
        }
    }
    matrix_t<T> sum = form.loading * form.loading.transpose();
    // 2^64 terms: a radius so close to 1 that its powers have not fallen below 1e-9 by then is not
    // told apart from a unit root.
    for (int step = 0; step < 64; ++step) {
        // An explosive F overflows its powers to infinities and then NaNs, which std::max would
        // pass over.
        double largest = 0.0;
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                const double entry = std::abs(value_of(power(i, j)));
                if (!std::isfinite(entry)) {
                    return false;
                }
                largest = std::max(largest, entry);
            }
        }
        // The next term is below 1e-18 of the sum: past the last bit.
        if (largest <= 1e-9) {
            covariance = (sum + sum.transpose()) * 0.5;
            return true;
        }
        const matrix_t<T> term = power * sum * power.transpose();
        sum += term;
        power = power * power;
    }
    return false;
}

// The m x m Toeplitz matrix of the autocovariances of an already centred series x, entry (i, j)
// being gamma(|i - j|) with gamma(h) = sum_t x_t x_{t+h} / (N - h), and gamma(h) = 0 for h >= N.
// The divisor N - h (not N) makes each lag an unbiased average of its products; the matrix need not
// be positive semi-definite.
Eigen::MatrixXd autocovariance_matrix(const Vector& x, int m);

}  // namespace quorvel
