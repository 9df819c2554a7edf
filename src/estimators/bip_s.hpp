// BIP-S estimate: the S estimate computed on BIP residuals, the first stage of BIP-MM.
//
// The filter's scale is the model's series scale divided by the BIP innovation factor of the
// candidate (phi, theta), so it moves with the parameters and derivatives flow through it. The
// objective is the M-scale of all n BIP residuals (the r leading zeros included) with the optimal
// rho of tuning constant 0.405 and b = 1.625, as for the S estimator. The stage starts from its
// own Hannan-Rissanen estimate and reports method bs; its final cost is the BIP-S scale.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

namespace estimators {

struct bip_s_functor {
    arma_model model;

    template <typename T>
    bool operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                    T* residual) const;
};

arma_fit bip_s(const arma_model& model);

}  // namespace estimators

}  // namespace quorvel
