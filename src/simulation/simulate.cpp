#include "quorvel/simulation/simulate.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/roots.hpp"

namespace quorvel {

namespace {

std::int32_t clock_seed() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
}

std::int32_t next_seed(std::int32_t seed) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seed) + 1u);
}

// The newest `size` values of a sequence, each stored twice, `size` apart, so that they are always
// one stretch of memory: a step's sums then run over them without wrapping around.
class window {
  public:
    explicit window(Eigen::Index size)
        : size_(size), values_(2 * static_cast<std::size_t>(size), 0.0) {}

    // The newest value; the value j steps back, j = 1 ... size, is newest()[1 - j]. Size > 0 only.
    const double* newest() const { return values_.data() + next_ + size_ - 1; }

    void push(double value) {
        if (size_ == 0) {
            return;
        }
        values_[static_cast<std::size_t>(next_)] = value;
        values_[static_cast<std::size_t>(next_ + size_)] = value;
        next_ = next_ + 1 == size_ ? 0 : next_ + 1;
    }

  private:
    Eigen::Index size_;
    std::vector<double> values_;
    Eigen::Index next_ = 0;
};

}  // namespace

double unit_interval(std::uint64_t bits) {
    const double u = static_cast<double>(bits) * 0x1p-64;
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

normal_draws::normal_draws(std::int32_t seed)
    : engine_(
          static_cast<std::uint64_t>(static_cast<std::int64_t>(seed == 0 ? clock_seed() : seed))) {}

double normal_draws::operator()() {
    if (has_second_) {
        has_second_ = false;
        return second_;
    }
    double a = 0.0;
    double b = 0.0;
    double w = 0.0;
    do {
        a = 2.0 * unit_interval(engine_()) - 1.0;
        b = 2.0 * unit_interval(engine_()) - 1.0;
        w = std::fma(b, b, a * a);
    } while (w > 1.0 || w == 0.0);
    const double m = std::sqrt((std::log(w) * -2.0) / w);
    second_ = a * m;
    has_second_ = true;
    return b * m;
}

Vector simulate(const Vector& phi, const Vector& theta, double mu, int n, const Vector& e,
                int burn_in, int seed) {
    if (seed == 0) {
        seed = clock_seed();
    }
    const Eigen::Index p = phi.size();
    const Eigen::Index q = theta.size();
    if (p > 0 && !stationarity_check(phi)) {
        throw std::invalid_argument("AR parameters must specify a stationary process.");
    }
    if (q > 0 && !invertibility_check(theta)) {
        throw std::invalid_argument("MA parameters must specify an invertible process.");
    }
    const bool supplied = e.size() > 0;
    if (supplied && e.size() != n) {
        throw std::invalid_argument("Provided error vector has incorrect size.");
    }
    // Refused before allocating anything: Eigen must never see a negative size.
    if (n < 0) {
        throw negative_size_error("n must be non-negative, got " + std::to_string(n));
    }
    if (burn_in < 0) {
        throw negative_size_error("burn_in must be non-negative, got " + std::to_string(burn_in));
    }
    if (burn_in > max_burn_in) {
        throw std::invalid_argument("burn_in must be at most " + std::to_string(max_burn_in) +
                                    ", got " + std::to_string(burn_in));
    }
    // One non-finite value would spread through the recursion into every later value.
    if (!std::isfinite(mu)) {
        throw std::invalid_argument("mu must be finite, got " + std::to_string(mu));
    }
    for (Eigen::Index t = 0; t < e.size(); ++t) {
        if (!std::isfinite(e[t])) {
            throw std::invalid_argument("e must hold finite numbers only, but e[" +
                                        std::to_string(t) + "] is " + std::to_string(e[t]));
        }
    }

    const Eigen::Index r = std::max(p, q);
    // The recursion starts at t = r + 1 from r + 1 values at the mean; those values are not the
    // process, so the discarded stretch is lengthened to cover them when the burn-in is shorter.
    // Supplied innovations without a burn-in stay the only random input: the process then starts
    // at rest, its innovations before the first returned value 0, and each returned value is a
    // step of the recursion driven by e.
    const Eigen::Index discard = std::max(Eigen::Index{burn_in}, r + 1);
    const bool at_rest = supplied && burn_in == 0;
    // Sizes are 32-bit: a total beyond that range has no allocation.
    const Eigen::Index total = Eigen::Index{n} + discard;
    if (total > std::numeric_limits<std::int32_t>::max()) {
        throw std::bad_alloc();
    }

    double c = mu;
    if (p > 0) {
        double phi_sum = 0.0;
        for (Eigen::Index j = 0; j < p; ++j) {
            phi_sum += phi[j];
        }
        c = (1.0 - phi_sum) * mu;
    }
    // Only the last p values of the series and q innovations enter a step, so the work series
    // lives in two windows and only the returned stretch is stored: a call needs the memory of its
    // result and no more, and a result that cannot be allocated fails before any work.
    Vector x(n);
    window past_x(p);
    window past_e(q);
    normal_draws draws(supplied ? next_seed(seed) : seed);
    for (Eigen::Index t = 0; t < total; ++t) {
        double e_t = 0.0;
        if (t >= discard) {
            e_t = supplied ? e[t - discard] : draws();
        } else if (!at_rest) {
            e_t = draws();
        }
        // The values before the recursion starts are the process mean, not 0: a persistent process
        // started at 0 would still be on its way to mu long after the burn-in.
        double x_t = mu;
        if (t > r) {
            x_t = c + e_t;
            if (p > 0) {
                const double* newest = past_x.newest();
                x_t += lag_sum<double>(phi, p, [&](Eigen::Index j) { return newest[1 - j]; });
            }
            if (q > 0) {
                const double* newest = past_e.newest();
                x_t += lag_sum<double>(theta, q, [&](Eigen::Index j) { return newest[1 - j]; });
            }
        }
        if (t >= discard) {
            x[t - discard] = x_t;
        }
        past_x.push(x_t);
        past_e.push(e_t);
    }
    return x;
}

}  // namespace quorvel
