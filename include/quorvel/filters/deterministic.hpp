// The deterministic part of a series as a recursion sees it.
//
// A model's deterministic terms are a design matrix X (n x k) with coefficients beta beside the
// mean: y_t = mu + x_t' beta + u_t, u_t the ARMA (or ARIMA) process. A filter of u run on y sees
// them in one of two ways:
//
//   - the mean form, y_t - m_t with m_t = mu + x_t' beta (the Kalman filters);
//   - the constant form of a recursion with AR polynomial 1 - sum_j a_j B^j,
//         y_t - c_t - sum_j a_j y_{t-j},   c_t = c + x_t' beta - sum_j a_j x_{t-j}' beta,
//     c = mu (1 - sum of the stationary AR coefficients): the regression moves the constant from
//     step to step, and every cleaned or carried value stays a value of y.
//
// Both are `deterministic`: a scalar, or the scalar plus a path over time. A scalar converts to it
// implicitly, and then every value is the scalar itself, bit for bit, so a model without regressors
// is filtered exactly as before.
#pragma once

#include <Eigen/Core>

#include "quorvel/types.hpp"

namespace quorvel {

template <typename T>
class deterministic {
  public:
    deterministic(const T& value) : value_(value) {}  // NOLINT: a constant is such a term
    // value + path[t] at time t; `path` (length n) must outlive this.
    deterministic(const T& value, const vector_t<T>& path) : value_(value), path_(&path) {}

    T operator[](Eigen::Index t) const { return path_ == nullptr ? value_ : value_ + (*path_)[t]; }
    const T& value() const { return value_; }
    bool constant() const { return path_ == nullptr; }
    // The path; nullptr for a constant.
    const vector_t<T>* path() const { return path_; }

  private:
    T value_;
    const vector_t<T>* path_ = nullptr;
};

// f(at), `at(t)` the term at time t. For a constant `at` hands back the scalar itself by reference,
// so that the loops of a model without regressors do exactly the work they did before there were
// regressors: every recursion's body is written once, over `at`.
template <typename T, typename F>
decltype(auto) with_terms(const deterministic<T>& terms, F&& f) {
    if (terms.constant()) {
        const T& value = terms.value();
        return f([&value](Eigen::Index) -> const T& { return value; });
    }
    return f([&terms](Eigen::Index t) { return terms[t]; });
}

// Keeps a parameter out of template argument deduction, so that a scalar converts to
// deterministic<T> with T deduced from the coefficients.
template <typename T>
struct non_deduced {
    using type = T;
};
template <typename T>
using deterministic_arg = typename non_deduced<deterministic<T>>::type;

// x_t' beta for every t: the regression's path. Empty when X has no columns.
template <typename T>
vector_t<T> regression_path(const Eigen::MatrixXd& x, const vector_t<T>& beta) {
    vector_t<T> path = vector_t<T>::Constant(x.cols() > 0 ? x.rows() : 0, T(0.0));
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
        for (Eigen::Index t = 0; t < x.rows(); ++t) {
            path[t] += x(t, j) * beta[j];
        }
    }
    return path;
}

// The path a recursion with AR coefficients a sees in its constant: p_t - sum_j a_j p_{t-j}, with
// the p before the series taken as 0 (a recursion starts after its first len(a) values).
template <typename T>
vector_t<T> filtered_path(const vector_t<T>& path, const vector_t<T>& a) {
    vector_t<T> out = path;
    for (Eigen::Index t = 0; t < path.size(); ++t) {
        for (Eigen::Index j = 1; j <= a.size() && j <= t; ++j) {
            out[t] -= a[j - 1] * path[t - j];
        }
    }
    return out;
}

}  // namespace quorvel
