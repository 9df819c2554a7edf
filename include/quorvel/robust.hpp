// Rho and psi functions, median and M-scale.
//
// The rho functions are bounded losses and the psi functions their derivatives or clippings; all
// constants are fixed. For a jet argument, branches compare value parts only, a constant branch
// returns a constant with zero derivative slots, and integer powers are products (ipow), so that
// value and derivative follow the chain rule of the branch taken. A NaN argument never satisfies a
// `<=` test and therefore lands in the last branch.
//
// The robust criteria apply a rho to every residual of a series, many times per evaluation. Those
// sweeps go through `scale_rho`, which evaluates the same formulas without a branch on the data:
// the piece a residual falls in changes from one residual to the next, and a branch on it
// mispredicts for a large share of residuals once the series is longer than the branch predictor
// can learn, so the cost per point would grow with n.
//
// The M-scale s of r solves mean(rho(r / s)) = b by the fixed-point iteration
// s <- sqrt(s^2 mean(rho(r / s)) / b), started at median(|r|) / 0.6745, with relative tolerance
// 1e-6 and at most 100 passes. Its derivative is not carried through the passes: at the solution
// the implicit function theorem gives it in one step,
//
//     ds = s sum_i rho'(u_i) dr_i / sum_i rho'(u_i) r_i,    u_i = r_i / s,
//
// which is the derivative of the exact solution rather than of the last pass (whose derivative
// lags behind the value by the iteration's contraction factor, a gradient error that stays put
// while the gradient itself shrinks near an optimum).
#pragma once

#include <cmath>
#include <functional>
#include <utility>

#include "quorvel/scalar.hpp"
#include "quorvel/types.hpp"

namespace quorvel {

// Elementwise rho over a whole vector. The argument is taken by value so that an implementation
// may transform it in place and hand the same storage back: the M-scale passes then allocate
// nothing.
template <typename T>
using rho_function = std::function<vector_t<T>(vector_t<T>)>;

// How a loss picks the piece its argument falls in. For a scalar (double or jet) a branch on the
// value part, so that only the piece taken is evaluated and a jet follows its chain rule; the swept
// forms in robust.cpp give their two-lane type a select without a branch, with every piece
// evaluated. Each loss below is written once against this, so that its scalar and swept values
// are the same operations and agree bit for bit.
template <typename T>
struct pieces {
    static T magnitude(const T& x) {
        using std::abs;
        return abs(x);
    }
    static T constant(double c) { return T(c); }
    // inside() where the magnitude a <= bound, else outside(); a NaN takes outside().
    template <typename Inside, typename Outside>
    static T pick(const T& a, double bound, Inside inside, Outside outside) {
        if (a <= bound) {
            return inside();
        }
        return outside();
    }
};

// Optimal rho with unit tuning constant: quadratic up to 2, polynomial up to 3, 3.25 beyond.
template <typename T>
T rho_optimal(const T& x) {
    using P = pieces<T>;
    const T a = P::magnitude(x);
    return P::pick(
        a, 2.0, [&] { return (x * x) * 0.5; },
        [&] {
            return P::pick(
                a, 3.0,
                [&] {
                    return 1.792 + (-0.972 * (x * x) + (0.432 * ipow<4>(x) +
                                                        (0.002 * ipow<8>(x) - 0.052 * ipow<6>(x))));
                },
                [] { return P::constant(3.25); });
        });
}

// Derivative of rho_optimal; the redescending eta of the BIP filter.
template <typename T>
T psi_optimal(const T& x) {
    using P = pieces<T>;
    const T a = P::magnitude(x);
    return P::pick(
        a, 2.0, [&] { return x; },
        [&] {
            return P::pick(
                a, 3.0,
                [&] {
                    return 0.016 * ipow<7>(x) - 0.312 * ipow<5>(x) + 1.728 * ipow<3>(x) - 1.944 * x;
                },
                [] { return P::constant(0.0); });
        });
}

// rho_optimal with tuning constant 0.405 (not rescaled: its maximum stays 3.25).
template <typename T>
T rho_s(const T& x) {
    return rho_optimal<T>(x / 0.405);
}

// Derivative of rho_s.
template <typename T>
T psi_s(const T& x) {
    return psi_optimal<T>(x / 0.405) / 0.405;
}

// The two tunings of the bisquare loss. A scale's M-scale with b = 0.5 uses the constant that
// makes it consistent at the normal, 1.547645; the tau scale and the robust filter's scale use the
// rounded 1.55 that the filtered tau estimator is defined with.
inline constexpr double bisquare_consistent_tuning = 1.547645;
inline constexpr double bisquare_tau_tuning = 1.55;

// Tukey bisquare with c = 1.55, normalised to maximum 1.
template <typename T>
T rho_bisquare(const T& x) {
    using P = pieces<T>;
    return P::pick(
        P::magnitude(x), bisquare_tau_tuning,
        [&] {
            const T u = x / bisquare_tau_tuning;
            return (3.0 * (u * u) - 3.0 * ipow<4>(u)) + ipow<6>(u);
        },
        [] { return P::constant(1.0); });
}

// Derivative of rho_bisquare: 6 u (1 - u^2)^2 / 1.55 inside, 0 outside.
template <typename T>
T psi_bisquare(const T& x) {
    using P = pieces<T>;
    return P::pick(
        P::magnitude(x), bisquare_tau_tuning,
        [&] {
            const T u = x / bisquare_tau_tuning;
            const T w = 1.0 - u * u;
            return (6.0 / bisquare_tau_tuning) * u * (w * w);
        },
        [] { return P::constant(0.0); });
}

// Rho of the tau scale. The polynomial reaches only about 0.97 at 2.8; the step up to 1 just
// beyond 2.8 belongs to the definition.
template <typename T>
T rho_tau(const T& x) {
    using P = pieces<T>;
    return P::pick(
        P::magnitude(x), 2.8,
        [&] { return (0.14 * (x * x) + 0.012 * ipow<4>(x)) - 0.0018 * ipow<6>(x); },
        [] { return P::constant(1.0); });
}

// Derivative of rho_tau away from the step at 2.8 (which it leaves out), 0 beyond.
template <typename T>
T psi_tau(const T& x) {
    using P = pieces<T>;
    return P::pick(
        P::magnitude(x), 2.8, [&] { return (0.28 * x + 0.048 * ipow<3>(x)) - 0.0108 * ipow<5>(x); },
        [] { return P::constant(0.0); });
}

// Huber clipping at k; NaN maps to -k.
template <typename T>
T psi_huber(const T& x, double k) {
    using std::abs;
    if (abs(x) <= k) {
        return x;
    }
    if (x > k) {
        return T(k);
    }
    return T(-k);
}

template <typename T>
vector_t<T> rho_s_vector(vector_t<T> v);
template <typename T>
vector_t<T> rho_bisquare_vector(vector_t<T> v);

// A rho swept over a whole vector r of residuals at a scale s, without branches on the data (see
// the note at the top); the values are those of the scalar functions above.
//   sum:    sum_i rho(r_i / s).
//   slopes: out_i = rho'(r_i / s); returns sum_i out_i r_i over the i with out_i != 0 (so that an
//           infinite residual, where rho is flat, contributes nothing instead of 0 * inf).
// Plain function pointers, so that the instances below are constants.
struct scale_rho {
    double (*sum)(const double* r, Eigen::Index n, double s);
    double (*slopes)(const double* r, Eigen::Index n, double s, double* out);
};

extern const scale_rho rho_s_scale;
extern const scale_rho rho_bisquare_scale;
extern const scale_rho rho_tau_scale;
extern const scale_rho rho_optimal_scale;

// sum_i rho(r_i / s). For jets the value is the double sum over the value parts, bit for bit, and
// the slots follow the chain rule through r and s (zero at s = 0, where rho is flat at every r /
// s).
template <typename T>
T sum_rho(const vector_t<T>& r, const T& s, const scale_rho& rho);

namespace base {
// Normalised bisquare with c = 1.547645, the rho of a model's scale (M-scale with b = 0.5).
inline const auto rho = [](const Vector& v) {
    Vector w(v.size());
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (std::abs(v[i]) <= bisquare_consistent_tuning) {
            const double u = v[i] / bisquare_consistent_tuning;
            w[i] = 1.0 - ipow<3>(1.0 - u * u);
        } else {
            w[i] = 1.0;
        }
    }
    return w;
};
}  // namespace base

// Median by the usual rule (mean of the two middle values for even length). Throws
// std::invalid_argument for an empty vector. NaN entries are ordered above every number.
template <typename T>
T median(const vector_t<T>& v);

// M-scale of r (see the note at the top) for any rho given by its values. Doubles only: a jet
// M-scale needs rho' and takes a scale_rho. Throws std::invalid_argument for an empty vector.
template <typename T>
T m_scale(const vector_t<T>& r, const T& b, const rho_function<T>& rho);
template <>
jet m_scale<jet>(const vector_t<jet>& r, const jet& b, const rho_function<jet>& rho) = delete;

// The robust location and scale of a series: its median, and the M-scale with b = 0.5 of the
// series about it, for the caller's bisquare rho. One sorted copy gives both: the median is read
// off it, and the scale's sums run over the centred values in ascending order. Throws
// std::invalid_argument for an empty series.
std::pair<double, double> median_and_m_scale(const Vector& y, const rho_function<double>& rho);

// The same iteration, its passes swept by a scale_rho (so equal to the above for the same rho up to
// the order of summation). The jet instance's value is the double M-scale of the value parts, bit
// for bit; its derivative slots come from the implicit-function step, and are zero where
// that step has a zero denominator (s = 0 when more than half of r is zero, which is a kink of the
// scale, or no residual where rho' is nonzero).
template <typename T>
T m_scale(const vector_t<T>& r, double b, const scale_rho& rho);

}  // namespace quorvel
