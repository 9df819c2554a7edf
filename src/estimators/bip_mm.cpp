#include "estimators/bip_mm.hpp"

#include <cmath>

#include "estimators/bip_s.hpp"
#include "estimators/frame.hpp"
#include "estimators/mm.hpp"
#include "estimators/s.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/missing.hpp"

namespace quorvel {

namespace bmm {

template <typename T>
bool cost::operator()(const vector_t<T>& phi, const vector_t<T>& theta, const T& mu,
                      T* residual) const {
    const vector_t<T> u = bip_residuals(model, phi, theta, mu, T(scale));
    residual[0] = mm::mean_rho(u, scale, observed_count(model.y) - static_cast<int>(phi.size()));
    return true;
}

template bool cost::operator()<double>(const vector_t<double>&, const vector_t<double>&,
                                       const double&, double*) const;
template bool cost::operator()<jet>(const vector_t<jet>&, const vector_t<jet>&, const jet&,
                                    jet*) const;

}  // namespace bmm

namespace estimators {

arma_fit bip_mm(const arma_model& model) {
    const arma_model standard = standardised(model);
    const arma_fit fit_s = s(standard);
    const arma_fit fit_bs = bip_s(standard);
    const double scale = std::fmin(fit_bs.result.final_cost, fit_s.result.final_cost);

    auto* mm_cost = region_cost_function(standard, new ::quorvel::mm::cost{standard, scale});
    arma_fit fit_mm = mm_step(standard, fit_s, mm_cost, make_solver_options());
    arma_fit fit_bmm = run_estimation(standard, fit_bs, new ::quorvel::bmm::cost{standard, scale},
                                      estimation_method::bmm);

    const arma_fit& better = better_refinement(fit_mm, fit_bmm);
    const double caller_scale = model.sigma * scale;
    if (&better == &fit_mm) {
        return fit_in_caller_units(model, fit_mm, ::quorvel::mm::cost{model, caller_scale});
    }
    return fit_in_caller_units(model, fit_bmm, ::quorvel::bmm::cost{model, caller_scale});
}

const arma_fit& better_refinement(const arma_fit& mm_candidate, const arma_fit& bmm_candidate) {
    const double mm_cost = mm_candidate.result.final_cost;
    const double bmm_cost = bmm_candidate.result.final_cost;
    if (std::isnan(bmm_cost) && !std::isnan(mm_cost)) {
        return mm_candidate;
    }
    // A tie keeps the BIP-MM candidate, and so does a failed MM candidate.
    return bmm_cost > mm_cost ? mm_candidate : bmm_candidate;
}

}  // namespace estimators

}  // namespace quorvel
