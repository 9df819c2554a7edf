/*
 * Translates between model coefficients and the solver's blocks of coordinates. The constructor
 * fixes the block layout, and the order used there has to agree with the order in which expand()
 * reads the blocks.
 */
#include "estimators/parameter_map.hpp"

#include <stdexcept>
#include <string>

namespace quorvel {

parameter_map::parameter_map(const model_orders& orders, int regressors)
    : orders_(orders), regressors_(regressors) {
    // The AR and MA blocks are present even at order 0, since expand() reads the first two by
    // position. Orders p = 2, q = 1, seasonal AR 1 and three regressors give sizes 2, 1, 1, 1, 3.
    block_sizes_ = {orders.p, orders.q};
    if (orders.seasonal_p > 0) {
        block_sizes_.push_back(orders.seasonal_p);
    }
    if (orders.seasonal_q > 0) {
        block_sizes_.push_back(orders.seasonal_q);
    }
    block_sizes_.push_back(1);
    if (regressors > 0) {
        block_sizes_.push_back(regressors);
    }
}

std::vector<Vector> parameter_map::coordinates(const arma_params& start) const {
    if (start.phi.size() != orders_.p || start.theta.size() != orders_.q) {
        throw std::invalid_argument(
            "the starting parameters have " + std::to_string(start.phi.size()) + " AR and " +
            std::to_string(start.theta.size()) + " MA coefficients, but the model has p = " +
            std::to_string(orders_.p) + " and q = " + std::to_string(orders_.q));
    }
    // Theta is negated because MA polynomials carry plus signs where AR ones carry minus; expand()
    // negates it back.
    std::vector<Vector> blocks = {region_coordinates(start.phi), region_coordinates(-start.theta)};
    if (orders_.seasonal_p > 0) {
        blocks.push_back(Vector::Zero(orders_.seasonal_p));
    }
    if (orders_.seasonal_q > 0) {
        blocks.push_back(Vector::Zero(orders_.seasonal_q));
    }
    blocks.push_back(Vector::Constant(1, start.mu));
    return blocks;
}

arma_params parameter_map::parameters(const std::vector<Vector>& coordinates) const {
    std::vector<const double*> blocks;
    // The pointers borrow the vectors' storage, so `coordinates` must outlive the expand() call.
    for (const Vector& block : coordinates) {
        blocks.push_back(block.data());
    }
    expanded_params<double> out = expand(blocks.data());
    return {std::move(out.phi), std::move(out.theta), out.mu};
}

}  // namespace quorvel
