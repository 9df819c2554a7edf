#include "quorvel/diagnostics/outlier_types.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvel/arma_recursion.hpp"

namespace quorvel {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

int recursion_start(const Vector& ar, const Vector& ma) {
    return static_cast<int>(std::max(ar.size(), ma.size()));
}

// The plain recursion from index `from` on, the residuals before it being 0. Starting late is
// exact for a pattern that is 0 before `from`, and saves the leading zeros of a late outlier.
Vector residual_recursion(const Vector& y, const Vector& ar, const Vector& ma, double constant,
                          int from) {
    const Eigen::Index n = y.size();
    Vector e = Vector::Zero(n);
    for (Eigen::Index t = std::max<Eigen::Index>(from, recursion_start(ar, ma)); t < n; ++t) {
        e[t] = (y[t] - constant) -
               lag_sum<double>(ar, ar.size(), [&](Eigen::Index j) { return y[t - j]; }) -
               lag_sum<double>(ma, ma.size(), [&](Eigen::Index j) { return e[t - j]; });
    }
    return e;
}

void require_finite(const Vector& v, const char* what) {
    if (!v.allFinite()) {
        throw std::invalid_argument(std::string(what) + " must be finite");
    }
}

void require_polynomials(const Vector& ar, const Vector& ma) {
    require_finite(ar, "the AR coefficients");
    require_finite(ma, "the MA coefficients");
}

void require_delta(double delta) {
    if (!(delta > 0.0 && delta < 1.0)) {
        throw std::invalid_argument(
            "the temporary change's decay rate delta must lie strictly between 0 and 1, got " +
            std::to_string(delta));
    }
}

void require_scale(double scale) {
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        throw std::invalid_argument("the scale must be a positive finite number, got " +
                                    std::to_string(scale));
    }
}

void require_events(const std::vector<int>& times, std::size_t kinds, Eigen::Index n, bool paired) {
    if (paired && times.size() != kinds) {
        throw std::invalid_argument("times and types must have the same length, got " +
                                    std::to_string(times.size()) + " and " + std::to_string(kinds));
    }
    for (int time : times) {
        if (time < 0 || time >= n) {
            throw std::invalid_argument("an outlier's time must lie in the series, 0 to " +
                                        std::to_string(n - 1) + ", got " + std::to_string(time));
        }
    }
}

double sum_of_squares_from(const Vector& x, int start) {
    const Eigen::Index from = std::min<Eigen::Index>(start, x.size());
    return x.tail(x.size() - from).squaredNorm();
}

}  // namespace

outlier_kind outlier_kind_named(const std::string& name) {
    if (name == "AO")
        return outlier_kind::ao;
    if (name == "LS")
        return outlier_kind::ls;
    if (name == "TC")
        return outlier_kind::tc;
    if (name == "IO")
        return outlier_kind::io;
    throw std::invalid_argument("an outlier type must be one of 'AO', 'LS', 'TC' or 'IO', got '" +
                                name + "'");
}

const char* outlier_kind_name(outlier_kind kind) {
    switch (kind) {
        case outlier_kind::ao:
            return "AO";
        case outlier_kind::ls:
            return "LS";
        case outlier_kind::tc:
            return "TC";
        case outlier_kind::io:
            return "IO";
    }
    return "?";
}

Vector outlier_residuals(const Vector& y, const Vector& ar, const Vector& ma, double constant) {
    require_polynomials(ar, ma);
    require_finite(y, "the series");
    if (!std::isfinite(constant)) {
        throw std::invalid_argument("the constant must be finite");
    }
    return residual_recursion(y, ar, ma, constant, 0);
}

Vector outlier_screen(const Vector& y, const Vector& ar, const Vector& ma, double constant,
                      double scale, double threshold) {
    require_polynomials(ar, ma);
    require_finite(y, "the series");
    if (!std::isfinite(constant)) {
        throw std::invalid_argument("the constant must be finite");
    }
    require_scale(scale);
    if (!(threshold > 0.0) || !std::isfinite(threshold)) {
        throw std::invalid_argument("the threshold must be a positive finite number, got " +
                                    std::to_string(threshold));
    }
    const double bound = threshold * scale;
    const Eigen::Index n = y.size();
    // A stationary recursion forgets a replaced value geometrically, and behind a level shift
    // its run of rejections marks the shift. An integrated one (a unit root: its AR coefficients
    // sum to one) never forgets: one point wrongly replaced would move every later prediction at
    // its lags, and a seasonal series would be rejected in the same months for ever. There a
    // value is replaced only when its prediction rests on a chain of at most max_chain
    // replacements, each predicted from the last one's, so that the track is found again.
    constexpr int max_chain = 3;
    const bool integrated = ar.size() > 0 && std::abs(1.0 - ar.sum()) < 1e-8;
    // The lags a chain runs through; none for a stationary recursion, which needs no chain.
    std::vector<Eigen::Index> lags;
    for (Eigen::Index j = 1; integrated && j <= ar.size(); ++j) {
        if (ar[j - 1] != 0.0) {
            lags.push_back(j);
        }
    }
    std::vector<int> replaced(static_cast<std::size_t>(n), 0);
    Vector u = Vector::Zero(n);
    Vector carried = y;
    Vector kept = Vector::Zero(n);
    for (Eigen::Index t = recursion_start(ar, ma); t < n; ++t) {
        u[t] = (y[t] - constant) -
               lag_sum<double>(ar, ar.size(), [&](Eigen::Index j) { return carried[t - j]; }) -
               lag_sum<double>(ma, ma.size(), [&](Eigen::Index j) { return kept[t - j]; });
        int chain = 1;
        for (const Eigen::Index j : lags) {
            chain = std::max(chain, replaced[static_cast<std::size_t>(t - j)] + 1);
        }
        if (std::abs(u[t]) > bound && (!integrated || chain <= max_chain)) {
            carried[t] = y[t] - u[t];
            replaced[static_cast<std::size_t>(t)] = chain;
        } else {
            kept[t] = u[t];
        }
    }
    return u;
}

Vector outlier_pattern(outlier_kind kind, int time, int length, const Vector& ar, const Vector& ma,
                       double delta) {
    Vector x = Vector::Zero(std::max(length, 0));
    if (time < 0 || time >= length) {
        return x;
    }
    const Eigen::Index after = length - time;
    switch (kind) {
        case outlier_kind::ao:
            x[time] = 1.0;
            break;
        case outlier_kind::ls:
            x.tail(after).setOnes();
            break;
        case outlier_kind::tc: {
            double power = 1.0;
            for (Eigen::Index k = 0; k < after; ++k) {
                x[time + k] = power;
                // Decayed below the smallest normal double: rounding would only keep subnormals.
                power = power * delta < std::numeric_limits<double>::min() ? 0.0 : power * delta;
            }
            break;
        }
        case outlier_kind::io:
            x.tail(after) = ma_inf_weights<double>(ar, ma, after);
            break;
    }
    return x;
}

Vector outlier_signature(outlier_kind kind, int time, int n, const Vector& ar, const Vector& ma,
                         double delta) {
    return residual_recursion(outlier_pattern(kind, time, n, ar, ma, delta), ar, ma, 0.0, time);
}

namespace {

// A signature's shape does not depend on the outlier's time once that lies past the recursion's
// start-up, and it settles to a constant (0, or ar(1) / ma(1) for a level shift of a stationary
// model) at a geometric rate. Past `settled` it is that constant to rounding, so each time's
// cross product is the head of the kernel times the residuals plus the constant times a suffix
// sum of them: every time costs the length of the head, not that of the series.
struct signature_kernel {
    Vector head;        // x_0 .. x_{settled - 1}
    double tail = 0.0;  // x_k for k >= settled
    Vector squares;     // squares[m] = x_0^2 + .. + x_{m-1}^2
};

signature_kernel kernel_of(outlier_kind kind, int start, int n, const Vector& ar, const Vector& ma,
                           double delta) {
    const Vector x = outlier_signature(kind, start, n, ar, ma, delta).tail(n - start);
    signature_kernel kernel;
    kernel.squares = Vector::Zero(x.size() + 1);
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        kernel.squares[k + 1] = kernel.squares[k] + x[k] * x[k];
    }
    Eigen::Index settled = x.size();
    if (x.size() > 0) {
        kernel.tail = x[x.size() - 1];
        const double tolerance = 1e-14 * x.cwiseAbs().maxCoeff();
        while (settled > 0 && std::abs(x[settled - 1] - kernel.tail) <= tolerance) {
            --settled;
        }
    }
    kernel.head = x.head(settled);
    return kernel;
}

}  // namespace

outlier_tests outlier_statistics(const Vector& residuals, const Vector& ar, const Vector& ma,
                                 const std::vector<int>& times,
                                 const std::vector<outlier_kind>& kinds, double scale,
                                 double delta) {
    require_polynomials(ar, ma);
    require_finite(residuals, "the residuals");
    require_scale(scale);
    require_delta(delta);
    const Eigen::Index n = residuals.size();
    require_events(times, kinds.size(), n, false);
    const int start = static_cast<int>(std::min<Eigen::Index>(recursion_start(ar, ma), n));
    const auto rows = static_cast<Eigen::Index>(times.size());
    const auto columns = static_cast<Eigen::Index>(kinds.size());
    outlier_tests out{Eigen::MatrixXd::Constant(rows, columns, not_a_number),
                      Eigen::MatrixXd::Zero(rows, columns)};
    // suffix[t] = e_t + .. + e_{n-1}
    Vector suffix = Vector::Zero(n + 1);
    for (Eigen::Index t = n - 1; t >= 0; --t) {
        suffix[t] = suffix[t + 1] + residuals[t];
    }
    auto record = [&](Eigen::Index i, Eigen::Index k, double xe, double xx) {
        if (xx > 0.0) {
            out.effect(i, k) = xe / xx;
            out.t_stat(i, k) = xe / (std::sqrt(xx) * scale);
        }
    };
    for (Eigen::Index k = 0; k < columns; ++k) {
        const signature_kernel kernel =
            kernel_of(kinds[k], start, static_cast<int>(n), ar, ma, delta);
        for (Eigen::Index i = 0; i < rows; ++i) {
            const int time = times[i];
            if (time < start) {
                // In the start-up the recursion's zeros cut the signature short: computed whole.
                const Vector x =
                    outlier_signature(kinds[k], time, static_cast<int>(n), ar, ma, delta);
                const double xx = sum_of_squares_from(x, start);
                record(i, k, x.tail(n - start).dot(residuals.tail(n - start)), xx);
                continue;
            }
            const Eigen::Index length = n - time;
            const Eigen::Index head = std::min(length, kernel.head.size());
            const double xe = kernel.head.head(head).dot(residuals.segment(time, head)) +
                              kernel.tail * suffix[time + head];
            record(i, k, xe, kernel.squares[length]);
        }
    }
    return out;
}

outlier_fit outlier_regression(const Vector& residuals, const Vector& ar, const Vector& ma,
                               const std::vector<int>& times,
                               const std::vector<outlier_kind>& kinds, double scale, double delta) {
    require_polynomials(ar, ma);
    require_finite(residuals, "the residuals");
    require_scale(scale);
    require_delta(delta);
    const Eigen::Index n = residuals.size();
    require_events(times, kinds.size(), n, true);
    const auto k = static_cast<Eigen::Index>(times.size());
    const Eigen::Index from = std::min<Eigen::Index>(recursion_start(ar, ma), n);
    Eigen::MatrixXd x(n, k);
    for (Eigen::Index j = 0; j < k; ++j) {
        x.col(j) = outlier_signature(kinds[j], times[j], static_cast<int>(n), ar, ma, delta);
    }
    outlier_fit out{Vector::Constant(k, not_a_number), Vector::Constant(k, not_a_number),
                    residuals};
    if (k == 0) {
        return out;
    }
    const auto used = x.bottomRows(n - from);
    const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(used);
    if (qr.rank() < k) {
        return out;
    }
    const Eigen::MatrixXd gram = used.transpose() * used;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(gram);
    out.effect = qr.solve(Vector(residuals.tail(n - from)));
    const Eigen::MatrixXd inverse = ldlt.solve(Eigen::MatrixXd::Identity(k, k));
    for (Eigen::Index j = 0; j < k; ++j) {
        const double variance = inverse(j, j);
        out.t_stat[j] =
            variance > 0.0 ? out.effect[j] / (scale * std::sqrt(variance)) : not_a_number;
    }
    out.residuals.noalias() -= x * out.effect;
    return out;
}

Vector outlier_effects(const std::vector<int>& times, const std::vector<outlier_kind>& kinds,
                       const Vector& effects, const Vector& ar, const Vector& ma, double delta,
                       int length) {
    require_polynomials(ar, ma);
    require_delta(delta);
    require_finite(effects, "the effects");
    if (length < 0) {
        throw std::invalid_argument("the length must be non-negative, got " +
                                    std::to_string(length));
    }
    require_events(times, kinds.size(), length, true);
    if (effects.size() != static_cast<Eigen::Index>(times.size())) {
        throw std::invalid_argument("there must be one effect per outlier, got " +
                                    std::to_string(effects.size()) + " for " +
                                    std::to_string(times.size()));
    }
    Vector total = Vector::Zero(length);
    for (std::size_t j = 0; j < times.size(); ++j) {
        total += effects[static_cast<Eigen::Index>(j)] *
                 outlier_pattern(kinds[j], times[j], length, ar, ma, delta);
    }
    return total;
}

}  // namespace quorvel
