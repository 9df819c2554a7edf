// A robust residual filter that lets go after a real move.
//
// Both robust filters that flag and clean (the cleaning form of the classical recursion and the
// BIP filter) are one recursion in the series' levels. For t >= r = max(p, q),
//
//     u_t = (y_t - c) - sum_j phi_j x_{t-j} - sum_j theta_j g_{t-j},   c = mu (1 - sum_j phi_j),
//     g_t = g(u_t),   x_t = y_t - u_t + g_t,
//
// where x is the value carried forward as the past of the series and g the residual that the MA
// sums see. The classical recursion has g(u) = u; its cleaning form g(u) = u for |u| <= bound and 0
// beyond (the observation is treated as missing, its prediction carried instead); the BIP filter
// g(u) = sigma eta(u / sigma). The first r residuals are 0 and x equals y there.
//
// Replacing an observation by its prediction is right for an additive outlier, and wrong after a
// genuinely large innovation (an innovational outlier, a heavy tail, a sudden move): the series
// moves with the observation, the carried prediction never catches up, and every later point is
// flagged in a run that only ends when the model's memory fades. So at each rejected point
// (|u_t| > bound) the filter asks the next observations: it runs the recursion `horizon` steps on
// from t twice, once with the observation rejected (g) and once accepted (g_t = u_t, x_t = y_t),
// and keeps the observation when the following residuals are smaller with it, measured by
// sum min(u^2, bound^2). An additive outlier makes the next residuals large when it is accepted
// (the prediction leans on it); a real move makes them large when it is rejected. A tie keeps the
// rejection. The point itself keeps its residual, so it is still flagged; what changes is that its
// successors are judged from where the series really is.
//
// The last observation has no successors to ask, and it is the origin of every forecast. The
// series' own record stands in for them: the residuals that earlier look-aheads confirmed show how
// large the series' real moves are, and the share of rejections confirmed (counted with one
// unconfirmed rejection added) how often a rejection was one. The last point keeps at least the
// largest confirmed move times that share of its residual, and otherwise what the carry rule
// keeps. A series without confirmed moves treats it as any other point; one whose large residuals
// proved to be real moves starts its forecasts from it, up to the size of those moves and never
// beyond, so one value at the end moves the forecasts by a bounded amount.
#pragma once

#include "quorvel/types.hpp"

namespace quorvel {

enum class carry_rule { hard, bip };

struct anchored_residuals {
    Vector residuals;  // u, length n, the first r zero
    Vector carried;    // x: y where an observation was kept, its cleaned value where not
};

// The orders are the coefficients' lengths. For carry_rule::hard the bound is the rejection bound;
// for carry_rule::bip the filter runs at scale sigma and rejects beyond 3 sigma, where eta is 0.
// horizon >= 1 is the number of following residuals that decide; bound, sigma >= 0.
anchored_residuals anchored_filter(const Vector& y, const Vector& phi, const Vector& theta,
                                   double mu, carry_rule rule, double bound, double sigma,
                                   int horizon);

// The same filter with the recursion constant c given (see classical.hpp), for a model in levels.
anchored_residuals anchored_filter_with_constant(const Vector& y, const Vector& phi,
                                                 const Vector& theta, double c, carry_rule rule,
                                                 double bound, double sigma, int horizon);

// The number of following residuals that decide at a rejected point: one more than the longest
// lag, so that the prediction of at least one value leans on the point through every AR term.
int anchoring_horizon(int p, int q);

}  // namespace quorvel
