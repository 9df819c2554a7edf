/*
 * Runs the Kalman recursion of an ARMA model and collects the innovation and its variance that
 * each step reports into two vectors of the series' length, for plain doubles or for jets.
 */
#include "quorvel/filters/kalman.hpp"

namespace quorvel {

template <typename T>
kalman_output<T> kalman_filter(const arma_model& model, const matrix_t<T>& covariance,
                               const vector_t<T>& phi, const vector_t<T>& theta, const T& mu) {
    // Both vectors start as NaN, so a time for which the recursion reports no step stays NaN and
    // cannot pass for an innovation of 0.
    const T nan(std::numeric_limits<double>::quiet_NaN());
    kalman_output<T> out{vector_t<T>::Constant(model.n, nan), vector_t<T>::Constant(model.n, nan)};
    run_kalman_filter(model, covariance, phi, theta, mu, [&out](int t, const T& v, const T& f) {
        out.innovations[t] = v;
        out.variances[t] = f;
    });
    return out;
}

template kalman_output<double> kalman_filter<double>(const arma_model&, const matrix_t<double>&,
                                                     const vector_t<double>&,
                                                     const vector_t<double>&, const double&);
template kalman_output<jet> kalman_filter<jet>(const arma_model&, const matrix_t<jet>&,
                                               const vector_t<jet>&, const vector_t<jet>&,
                                               const jet&);

}  // namespace quorvel
