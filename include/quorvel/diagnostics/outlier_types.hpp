// Outliers of four kinds, their effects on a series and on its one-step residuals.
//
// Each kind is a unit pattern xi_t that an outlier of size omega at time T adds to the series:
//   AO (additive)        1 at T only, a wrong value;
//   LS (level shift)     1 at T and at every later time;
//   TC (temporary)       delta^(t - T) from T on;
//   IO (innovational)    psi_{t - T}, an innovation of size omega passed through the model's own
//                        dynamics (psi the MA(inf) weights of ma / ar).
// The model comes as expanded polynomials, ar(B) = 1 - a_1 B - ... and ma(B) = 1 + m_1 B + ...;
// an integrated model passes its AR polynomial in levels, so that a level shift of a random walk
// is a single jump of its differences. The plain residual recursion
//
//     e_t = (y_t - c) - sum_j a_j y_{t-j} - sum_j m_j e_{t-j},   e_t = 0 for t < max(p, q),
//
// is linear in y, so an outlier adds omega x_t to the residuals, x being the same recursion run on
// the pattern with c = 0: the outlier's signature. With residuals of clean innovations of scale
// sigma, the least-squares size of one outlier is omega = sum x_t e_t / sum x_t^2, and
// omega sqrt(sum x_t^2) / sigma is standard normal when there is none (Chen and Liu, 1993). Several
// outliers are estimated jointly by least squares of e on their signatures; their statistics are
// the estimates over their standard errors sigma sqrt(diag (X'X)^-1).
//
// The work is linear in the series' length per outlier tested: one recursion per signature.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

#include "quorvel/types.hpp"

namespace quorvel {

enum class outlier_kind { ao, ls, tc, io };

// "AO", "LS", "TC", "IO"; std::invalid_argument for any other name.
outlier_kind outlier_kind_named(const std::string& name);
const char* outlier_kind_name(outlier_kind kind);

// The plain residuals e above, length y.size(); the first max(p, q) are the recursion's start-up,
// 0.
Vector outlier_residuals(const Vector& y, const Vector& ar, const Vector& ma, double constant);

// The residuals of the same recursion when it rejects: an observation whose residual exceeds
// threshold * scale is replaced by its prediction as the past of the series, and its residual by 0
// in the MA sums. Unlike the plain residuals, those of a patch of neighbouring additive outliers
// are each measured from a clean past, so that one does not hide the next. There is no look-ahead
// that would accept a rejected point because its successors agree with it: a patch of outliers
// agrees with itself. After a level shift of a stationary model every later point is rejected, a
// run that marks the shift. An integrated model (AR coefficients summing to one) never forgets a
// replaced value, so there a point is replaced only when its prediction rests on a chain of at
// most 3 replacements: one wrongly replaced point does not move every later prediction.
Vector outlier_screen(const Vector& y, const Vector& ar, const Vector& ma, double constant,
                      double scale, double threshold);

// The unit pattern of an outlier at `time` over `length` points (0 before `time`); `length` may
// run past the series, for forecasts.
Vector outlier_pattern(outlier_kind kind, int time, int length, const Vector& ar, const Vector& ma,
                       double delta);

// The signature x of a unit outlier at `time` in residuals of length n.
Vector outlier_signature(outlier_kind kind, int time, int n, const Vector& ar, const Vector& ma,
                         double delta);

struct outlier_tests {
    Eigen::MatrixXd effect;  // one row per time, one column per kind; NaN where x is all 0
    Eigen::MatrixXd t_stat;  // 0 where x is all 0
};

// Each kind tested alone at each time against the residuals.
outlier_tests outlier_statistics(const Vector& residuals, const Vector& ar, const Vector& ma,
                                 const std::vector<int>& times,
                                 const std::vector<outlier_kind>& kinds, double scale,
                                 double delta);

struct outlier_fit {
    Vector effect;     // NaN everywhere when the signatures are linearly dependent
    Vector t_stat;     // likewise
    Vector residuals;  // the residuals with the fitted signatures removed
};

// The outliers (times[k], kinds[k]) estimated jointly.
outlier_fit outlier_regression(const Vector& residuals, const Vector& ar, const Vector& ma,
                               const std::vector<int>& times,
                               const std::vector<outlier_kind>& kinds, double scale, double delta);

// sum_k effect[k] times the pattern of outlier k, over `length` points.
Vector outlier_effects(const std::vector<int>& times, const std::vector<outlier_kind>& kinds,
                       const Vector& effects, const Vector& ar, const Vector& ma, double delta,
                       int length);

}  // namespace quorvel
