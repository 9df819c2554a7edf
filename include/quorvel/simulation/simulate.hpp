// Simulation of ARMA(p, q) series.
//
//     x_t = c + e_t + sum_j phi_j x_{t-j} + sum_j theta_j e_{t-j},   c = (1 - sum_j phi_j) mu,
//
// evaluated as ((c + e_t) + AR sum) + MA sum, started at the mean: x_0 ... x_r are mu,
// r = max(p, q), and the recursion runs for t > r. The intercept makes mu the mean of the process.
// The first burn_in values are discarded so that the result does not show the start; a burn_in
// below r + 1 is lengthened to r + 1, so that every returned value is a step of the recursion.
// A step costs O(p + q).
//
// Innovations: with none supplied, all of them are standard normal draws from `seed`, the discarded
// stretch's first. With e supplied (length n), e drives the returned stretch while the discarded
// stretch's innovations are still drawn, from seed + 1 (32-bit wrap-around); with burn_in = 0 they
// are 0 instead, the process starting at rest at its mean, so that only burn_in = 0 makes the
// result a function of e alone, and its first value is mu + e_0.
//
// Random source: MT19937-64 with its reference seeding (which is what std::mt19937_64 is) and the
// Marsaglia polar method written out below rather than std::normal_distribution, whose algorithm
// differs between standard libraries, so that a seed gives the same series everywhere. Seeds are
// 32-bit, sign-extended for the 64-bit engine; seed 0 stands for the current time in seconds.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>

#include "quorvel/types.hpp"

namespace quorvel {

// bits / 2^64, rounded once, kept below 1: values that round up to 1 become 1 - 2^-53.
double unit_interval(std::uint64_t bits);

// Standard normal variates by the polar method. Each accepted pair of uniforms (a, b) on (-1, 1)
// with w = a^2 + b^2 in (0, 1] gives b m, then a m, m = sqrt(-2 log(w) / w); w is formed with one
// fused multiply-add. A value left over when an odd number is drawn is discarded with the source.
class normal_draws {
  public:
    explicit normal_draws(std::int32_t seed);
    double operator()();

  private:
    std::mt19937_64 engine_;
    double second_ = 0.0;
    bool has_second_ = false;
};

// A negative length or burn-in. It is an invalid argument, and it is also what a caller who asked
// for an impossible amount of memory expects (the binding raises a Python exception that is both a
// ValueError and a MemoryError).
class negative_size_error : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The burn-in only has to outlast the memory of a stationary process; beyond this a call would run
// for minutes to discard what it computed.
inline constexpr int max_burn_in = 1000000;

// A series of length n (see the note above). Throws std::invalid_argument with
// "AR parameters must specify a stationary process." or
// "MA parameters must specify an invertible process." (checked in that order, before anything
// else), and "Provided error vector has incorrect size." when e is neither empty nor of length n.
// Then, before allocating: negative_size_error for a negative n (e empty) or burn_in,
// std::invalid_argument for a burn_in above max_burn_in, a non-finite mu or a non-finite value in
// e, and std::bad_alloc for n + burn_in beyond the 32-bit range or when the result cannot be
// allocated.
Vector simulate(const Vector& phi, const Vector& theta, double mu, int n, const Vector& e,
                int burn_in, int seed);

}  // namespace quorvel
