#include "quorvel/filters/anchored.hpp"

#include <algorithm>
#include <cmath>

#include "quorvel/arma_recursion.hpp"
#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

class level_filter {
  public:
    level_filter(const Vector& y, const Vector& phi, const Vector& theta, double c, carry_rule rule,
                 double bound, double sigma)
        : y_(y), phi_(phi), theta_(theta), c_(c), rule_(rule), bound_(bound), sigma_(sigma) {}

    // The residual at t from the carried past x and g.
    double residual(int t, const Vector& x, const Vector& g) const {
        const double ar =
            lag_sum<double>(phi_, phi_.size(), [&](Eigen::Index j) { return x[t - j]; });
        const double ma =
            lag_sum<double>(theta_, theta_.size(), [&](Eigen::Index j) { return g[t - j]; });
        return ((y_[t] - c_) - ar) - ma;
    }

    double carry(double u) const {
        if (rule_ == carry_rule::hard) {
            return std::abs(u) > bound_ ? 0.0 : u;
        }
        return sigma_ > 0.0 ? sigma_ * psi_optimal(u / sigma_) : u;
    }

    bool rejected(double u) const { return std::abs(u) > bound_; }

    // Sum of min(u^2, bound^2) over the residuals t + 1 ... t + horizon, x and g filled up to t.
    double cost_after(int t, int horizon, Vector& x, Vector& g) const {
        const int last = std::min<int>(static_cast<int>(y_.size()) - 1, t + horizon);
        const double cap = bound_ * bound_;
        double cost = 0.0;
        for (int k = t + 1; k <= last; ++k) {
            const double u = residual(k, x, g);
            cost += std::min(u * u, cap);
            g[k] = carry(u);
            x[k] = y_[k] - (u - g[k]);
        }
        return cost;
    }

  private:
    const Vector& y_;
    const Vector& phi_;
    const Vector& theta_;
    double c_;
    carry_rule rule_;
    double bound_;
    double sigma_;
};

// What the series' earlier rejections say about a new one: how many were rejected, how many their
// successors confirmed as real moves, and the largest confirmed residual.
struct rejection_record {
    int rejected = 0;
    int confirmed = 0;
    double largest_confirmed = 0.0;

    // The last observation has no successors to confirm it; `carried` is what the carry rule
    // keeps of it. The series' record speaks for it instead: moves up to the largest confirmed
    // one, times the share of rejections confirmed (one unconfirmed rejection added to the
    // count), are taken as real, so the point keeps at least that much of its residual. Without
    // confirmed moves it is carried as any other point; with them, no more than the largest
    // confirmed move: its influence on the forecasts stays bounded.
    double carry_unconfirmed(double u, double carried) const {
        const double share = static_cast<double>(confirmed) / (rejected + 1);
        const double supported = std::min(std::abs(u), share * largest_confirmed);
        return std::abs(carried) >= supported ? carried : std::copysign(supported, u);
    }
};

}  // namespace

int anchoring_horizon(int p, int q) {
    return std::max(p, q) + 1;
}

anchored_residuals anchored_filter(const Vector& y, const Vector& phi, const Vector& theta,
                                   double mu, carry_rule rule, double bound, double sigma,
                                   int horizon) {
    const double c = phi.size() == 0 ? mu : (1.0 - phi.sum()) * mu;
    return anchored_filter_with_constant(y, phi, theta, c, rule, bound, sigma, horizon);
}

anchored_residuals anchored_filter_with_constant(const Vector& y, const Vector& phi,
                                                 const Vector& theta, double c, carry_rule rule,
                                                 double bound, double sigma, int horizon) {
    const int n = static_cast<int>(y.size());
    const int r = static_cast<int>(std::max(phi.size(), theta.size()));
    if (rule == carry_rule::bip) {
        // eta is 0 beyond 3: that is where the BIP filter has fully replaced the observation.
        bound = 3.0 * sigma;
    }
    const level_filter filter(y, phi, theta, c, rule, bound, sigma);
    anchored_residuals out{Vector::Zero(n), y};
    Vector g = Vector::Zero(n);
    Vector& x = out.carried;
    // Scratch copies for the two look-aheads; only the stretch t - r ... t + horizon is read.
    Vector x_try(n);
    Vector g_try(n);
    rejection_record record;
    for (int t = r; t < n; ++t) {
        const double u = filter.residual(t, x, g);
        out.residuals[t] = u;
        g[t] = t + 1 < n ? filter.carry(u) : record.carry_unconfirmed(u, filter.carry(u));
        // Written so that a kept observation (g = u) is carried as exactly y.
        x[t] = y[t] - (u - g[t]);
        if (!filter.rejected(u) || t + 1 >= n) {
            continue;
        }
        ++record.rejected;
        const int from = t - r;
        const int to = std::min(n - 1, t + horizon);
        auto look_ahead = [&](double x_t, double g_t) {
            x_try.segment(from, to - from + 1) = x.segment(from, to - from + 1);
            g_try.segment(from, to - from + 1) = g.segment(from, to - from + 1);
            x_try[t] = x_t;
            g_try[t] = g_t;
            return filter.cost_after(t, horizon, x_try, g_try);
        };
        const double rejected_cost = look_ahead(x[t], g[t]);
        const double kept_cost = look_ahead(y[t], u);
        if (kept_cost < rejected_cost) {
            x[t] = y[t];
            g[t] = u;
            ++record.confirmed;
            record.largest_confirmed = std::max(record.largest_confirmed, std::abs(u));
        }
    }
    return out;
}

}  // namespace quorvel
