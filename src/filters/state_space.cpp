/*
 * Builds the symmetric matrix of a series' autocovariances, taking x as already centred.
 */
#include "quorvel/filters/state_space.hpp"

#include <cstdlib>

namespace quorvel {

Eigen::MatrixXd autocovariance_matrix(const Vector& x, int m) {
    const Eigen::Index n = x.size();
    Vector gamma = Vector::Zero(m);
    for (Eigen::Index lag = 0; lag < m && lag < n; ++lag) {
        double sum = 0.0;
        for (Eigen::Index t = 0; t + lag < n; ++t) {
            sum += x[t] * x[t + lag];
        }
        // Each lag averages its own n - lag products; for n = 5, lag 2 divides by 3. Lags of n or
        // more stay 0.
        gamma[lag] = sum / static_cast<double>(n - lag);
    }
    Eigen::MatrixXd matrix(m, m);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            matrix(i, j) = gamma[std::abs(i - j)];
        }
    }
    return matrix;
}

}  // namespace quorvel
