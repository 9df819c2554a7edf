#include "quorvel/filters/classical.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel/arma_recursion.hpp"

namespace quorvel {

template <typename T>
vector_t<T> classical_residuals(const arma_model& model, const vector_t<T>& phi,
                                const vector_t<T>& theta, const T& mu) {
    const T c = phi.size() == 0 ? mu : (1.0 - phi.sum()) * mu;
    return classical_residuals_with_constant(model.y, phi, theta, c);
}

template <typename T>
vector_t<T> classical_residuals_with_constant(const Vector& y_in, const vector_t<T>& phi,
                                              const vector_t<T>& theta, const T& c) {
    const int n = static_cast<int>(y_in.size());
    const int p = static_cast<int>(phi.size());
    const int q = static_cast<int>(theta.size());
    const int r = std::max(p, q);
    vector_t<T> e = vector_t<T>::Constant(n, T(0.0));
    if (r >= n) {
        return e;
    }
    const double* y = y_in.data();
    for (int t = r; t < n; ++t) {
        const T ar = lag_sum<T>(phi, p, [&](Eigen::Index j) { return y[t - j]; });
        const T ma = lag_sum<T>(theta, q, [&](Eigen::Index j) { return e[t - j]; });
        e[t] = ((y[t] - c) - ar) - ma;
    }
    return e;
}

template vector_t<double> classical_residuals<double>(const arma_model&, const vector_t<double>&,
                                                      const vector_t<double>&, const double&);
template vector_t<jet> classical_residuals<jet>(const arma_model&, const vector_t<jet>&,
                                                const vector_t<jet>&, const jet&);
template vector_t<double> classical_residuals_with_constant<double>(const Vector&,
                                                                    const vector_t<double>&,
                                                                    const vector_t<double>&,
                                                                    const double&);
template vector_t<jet> classical_residuals_with_constant<jet>(const Vector&, const vector_t<jet>&,
                                                              const vector_t<jet>&, const jet&);

}  // namespace quorvel
