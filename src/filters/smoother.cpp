#include "quorvel/filters/smoother.hpp"

#include <vector>

#include "quorvel/filters/state_space.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

Vector smoothed_gaps(const Vector& y, const Vector& phi, const Vector& theta, double mu) {
    if (!has_missing(y)) {
        return y;
    }
    const int n = static_cast<int>(y.size());
    const int m = state_dimension(static_cast<int>(phi.size()), static_cast<int>(theta.size()));
    const arma_state_space<double> form(m, phi, theta);
    Eigen::MatrixXd covariance;
    if (!stationary_covariance(form, covariance)) {
        return Vector();
    }
    Eigen::MatrixXd work(m, m);
    Vector state = Vector::Zero(m);
    // The predicted state at every time, the first column of the predicted covariance and the
    // innovation and its variance at observed times, the whole covariance at missing ones.
    Eigen::MatrixXd states(m, n);
    Eigen::MatrixXd columns(m, n);
    Vector innovations = Vector::Zero(n);
    Vector variances = Vector::Ones(n);
    std::vector<Eigen::MatrixXd> gap_covariances;
    for (int t = 0; t < n; ++t) {
        states.col(t) = state;
        if (is_missing(y[t])) {
            gap_covariances.push_back(covariance);
        } else {
            const Vector column = covariance.col(0);
            const double f = column[0];
            const double v = (y[t] - mu) - state[0];
            columns.col(t) = column;
            innovations[t] = v;
            variances[t] = f;
            // A variance of 0 is a value the past determines exactly: nothing to update.
            if (f > 0.0) {
                state += column * (v / f);
                covariance -= column * column.transpose() / f;
            }
        }
        form.predict_state(state);
        form.predict_covariance(covariance, 1.0, work);
    }
    // F' r: (F' r)_0 = sum_i phi_i r_i and (F' r)_j = r_{j-1}.
    auto transposed_transition = [&](const Vector& r) {
        Vector out(m);
        out[0] = form.ar.dot(r);
        for (int j = 1; j < m; ++j) {
            out[j] = r[j - 1];
        }
        return out;
    };
    Vector filled = y;
    Vector r = Vector::Zero(m);
    auto gap = gap_covariances.rbegin();
    for (int t = n - 1; t >= 0; --t) {
        const Vector next = transposed_transition(r);
        if (is_missing(y[t])) {
            r = next;
            filled[t] = mu + states(0, t) + gap->row(0).dot(r);
            ++gap;
            continue;
        }
        const double f = variances[t];
        if (!(f > 0.0)) {
            r = next;
            continue;
        }
        Vector gain = columns.col(t);
        form.predict_state(gain);
        gain /= f;
        const double correction = innovations[t] / f - gain.dot(r);
        r = next;
        r[0] += correction;
    }
    return filled;
}

}  // namespace quorvel
