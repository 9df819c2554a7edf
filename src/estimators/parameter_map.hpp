// The solver's coordinates and the lag polynomials they stand for.
//
// The solver moves one block of region coordinates per factor of the model (the AR and MA factors,
// and the seasonal AR and MA factors when the model has them), then one for the mean and, when the
// model has regressors, one for their coefficients beta (filters/deterministic.hpp). Each factor's
// coordinates become its coefficients through its partial autocorrelations (region.hpp), so every
// point the solver visits is stationary and invertible, and the factors multiply into the expanded
// polynomials
//
//     1 - sum_j phi_j B^j   = (1 - sum_i a_i B^i) (1 - sum_k A_k B^(s k)),
//     1 + sum_j theta_j B^j = (1 + sum_i b_i B^i) (1 + sum_k B_k B^(s k)),
//
// the only form cost functors and filters see: they take their orders from the lengths of the
// coefficients they are given. Without seasonal factors the expanded polynomials are the AR and MA
// factors themselves, bit for bit.
#pragma once

#include <memory>
#include <vector>

#include "estimators/region.hpp"
#include "quorvel/model.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

template <typename T>
struct expanded_params {
    vector_t<T> phi;
    vector_t<T> theta;
    T mu;
    vector_t<T> beta;  // empty without regressors
};

// The coefficients of (1 + sign sum_i r_i B^i)(1 + sign sum_k c_k B^(period k)) written as
// 1 + sign sum_j e_j B^j: sign -1 for AR polynomials, +1 for MA polynomials.
template <typename T>
vector_t<T> multiply_factors(const vector_t<T>& regular, const vector_t<T>& seasonal, int period,
                             double sign) {
    const auto p = regular.size();
    const auto P = seasonal.size();
    vector_t<T> e = vector_t<T>::Constant(p + period * P, T(0.0));
    e.head(p) = regular;
    for (Eigen::Index k = 1; k <= P; ++k) {
        e[period * k - 1] += seasonal[k - 1];
        for (Eigen::Index i = 1; i <= p; ++i) {
            e[i + period * k - 1] += sign * (regular[i - 1] * seasonal[k - 1]);
        }
    }
    return e;
}

class parameter_map {
  public:
    // `regressors` is the number of columns of the model's regressors.
    explicit parameter_map(const model_orders& orders, int regressors = 0);

    // The solver's parameter blocks, in order: AR, MA, seasonal AR (if P > 0), seasonal MA (if
    // Q > 0), mean, regressors' coefficients (if there are regressors).
    const std::vector<int>& block_sizes() const { return block_sizes_; }
    int ar_length() const { return orders_.p + orders_.period * orders_.seasonal_p; }
    int ma_length() const { return orders_.q + orders_.period * orders_.seasonal_q; }

    template <typename T>
    expanded_params<T> expand(T const* const* blocks) const {
        expanded_params<T> out{stationary_coefficients(blocks[0], orders_.p),
                               -stationary_coefficients(blocks[1], orders_.q), T(0.0),
                               vector_t<T>()};
        std::size_t block = 2;
        if (orders_.seasonal_p > 0) {
            out.phi = multiply_factors<T>(
                out.phi, stationary_coefficients(blocks[block++], orders_.seasonal_p),
                orders_.period, -1.0);
        }
        if (orders_.seasonal_q > 0) {
            out.theta = multiply_factors<T>(
                out.theta, -stationary_coefficients(blocks[block++], orders_.seasonal_q),
                orders_.period, 1.0);
        }
        out.mu = blocks[block][0];
        if (regressors_ > 0) {
            // The last block.
            out.beta = Eigen::Map<const vector_t<T>>(blocks[block_sizes_.size() - 1], regressors_);
        }
        return out;
    }

    // The coordinates of a start whose phi and theta are the AR and MA factors (lengths p and q),
    // pulled into the region; seasonal factors start at 0. Throws std::invalid_argument for other
    // lengths.
    std::vector<Vector> coordinates(const arma_params& start) const;

    // The expanded parameters at the coordinates.
    arma_params parameters(const std::vector<Vector>& coordinates) const;

    int regressors() const { return regressors_; }

  private:
    model_orders orders_;
    int regressors_ = 0;
    std::vector<int> block_sizes_;
};

// A cost functor of the expanded parameters (phi, theta, mu, beta) evaluated at the solver's
// coordinates.
template <typename F>
struct mapped_functor {
    std::unique_ptr<const F> inner;
    parameter_map map;

    template <typename T>
    bool operator()(T const* const* coordinates, T* residual) const {
        const expanded_params<T> params = map.expand(coordinates);
        return (*inner)(params.phi, params.theta, params.mu, params.beta, residual);
    }
};

}  // namespace quorvel
