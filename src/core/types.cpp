#include "quorvel/types.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quorvel/robust.hpp"

namespace quorvel {

namespace {

void check_model_input(const Vector& y, int p, int q) {
    if (y.size() == 0) {
        throw std::invalid_argument("y must hold at least one observation, got an empty series");
    }
    if (p < 0 || q < 0) {
        throw std::invalid_argument("the orders p and q must be non-negative, got p = " +
                                    std::to_string(p) + ", q = " + std::to_string(q));
    }
    if (std::int64_t{p} + q + 1 > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("the orders are too large: p + q must be below " +
                                    std::to_string(std::numeric_limits<int>::max()) + ", got p = " +
                                    std::to_string(p) + ", q = " + std::to_string(q));
    }
    for (Eigen::Index i = 0; i < y.size(); ++i) {
        if (!std::isfinite(y[i])) {
            std::ostringstream os;
            os << "y must hold finite numbers only, but y[" << i << "] is " << y[i];
            throw std::invalid_argument(os.str());
        }
        if (std::abs(y[i]) > max_abs_observation) {
            std::ostringstream os;
            os << "the values of y are too large to fit: y[" << i << "] is " << y[i]
               << ", and every observation must be at most " << max_abs_observation
               << " in absolute value (rescale the series)";
            throw std::invalid_argument(os.str());
        }
    }
}

}  // namespace

arma_model::arma_model(const Vector& y_in, int p_in, int q_in) {
    check_model_input(y_in, p_in, q_in);
    y = y_in;
    p = p_in;
    q = q_in;
    n = static_cast<int>(y.size());
    r = std::max(p, q);
    num_params = p + q + 1;

    Vector sorted = y;
    std::sort(sorted.data(), sorted.data() + n);
    const int m = n / 2;
    mu = n % 2 == 1 ? sorted[m] : (sorted[m] + sorted[m - 1]) * 0.5;
    // Centred values in ascending order of y; the order only affects the last bits of the sums.
    const Vector centred = sorted.array() - mu;
    sigma = m_scale<double>(centred, 0.5, base::rho);
}

namespace {

// Fixed-point with 4 decimals in a field of `width`; a longer number is written in full.
std::string fixed4(double x, int width, std::ios_base& (*align)(std::ios_base&)) {
    std::ostringstream os;
    os.setf(std::ios::fixed);
    os.precision(4);
    os.width(width);
    os << align << x;
    return os.str();
}

}  // namespace

std::string format_value(double x) {
    return fixed4(x, 8, std::right);
}

std::string format_field(double x) {
    return fixed4(x, 18, std::left);
}

std::string format_field(const std::string& text) {
    std::ostringstream os;
    os.width(18);
    os << std::left << text;
    return os.str();
}

namespace {

std::string label(const char* text, int width) {
    std::ostringstream os;
    os.width(width);
    os << std::left << text;
    return os.str();
}

void write_row(std::ostream& os, const char* name, const Vector& values) {
    os << label(name, 8);
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        os << format_value(values[i]) << ' ';
    }
    os << '\n';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const estimation_result& result) {
    const auto index = static_cast<std::int32_t>(result.method);
    const bool known =
        index >= 0 && index < static_cast<std::int32_t>(estimation_method_names.size());
    os << label("estimation method", 20)
       << format_field(known ? estimation_method_names[static_cast<std::size_t>(index)] : "unknown")
       << " \n";
    os << label("convergence", 20) << format_field(result.convergence ? "TRUE" : "FALSE") << " \n";
    os << label("final cost", 20) << format_field(result.final_cost) << '\n';
    return os;
}

std::ostream& operator<<(std::ostream& os, const arma_fit& fit) {
    os << "ARMA estimation summary\n\n";
    if (fit.initial_params) {
        os << "Initial values\n\n";
        write_row(os, "phi", fit.initial_params->phi);
        write_row(os, "theta", fit.initial_params->theta);
        os << label("mu", 8) << format_value(fit.initial_params->mu) << "\n\n";
    }
    os << fit.result << '\n';
    os << "Estimated parameters\n\n";
    write_row(os, "phi", fit.params.phi);
    write_row(os, "theta", fit.params.theta);
    os << label("mu", 8) << format_value(fit.params.mu) << '\n';
    return os;
}

}  // namespace quorvel
