/*
 * Fills an arma_model from a model_spec and prints numbers, estimation results and whole fits as
 * aligned text. The public constructors meet in one that copies its fields from the spec. All
 * numbers pass through one fixed-point formatter, and the operator for a fit calls the one for an
 * estimation result between its own parameter tables.
 */
#include "quorvel/types.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quorvel/model.hpp"

namespace quorvel {

arma_model::arma_model(const Vector& y_in, int p_in, int q_in)
    : arma_model(y_in, p_in, q_in, std::nullopt) {}

arma_model::arma_model(const Vector& y_in, int p_in, int q_in, double location, double scale)
    : arma_model(y_in, p_in, q_in, std::make_pair(location, scale)) {}

// Without a given pair, the shorter model_spec constructor settles the location and scale itself.
// Either way the fields are read back from the spec, so they agree with what it holds.
arma_model::arma_model(const Vector& y_in, int p_in, int q_in,
                       std::optional<std::pair<double, double>> location_and_scale) {
    model_orders orders;
    orders.p = p_in;
    orders.q = q_in;
    const model_spec spec = location_and_scale ? model_spec(y_in, orders, location_and_scale->first,
                                                            location_and_scale->second)
                                               : model_spec(y_in, orders);
    y = spec.y();
    p = p_in;
    q = q_in;
    n = spec.n();
    r = spec.start();
    num_params = spec.num_params();
    mu = spec.location();
    sigma = spec.scale();
}

namespace {

// Fixed-point with 4 decimals in a field of `width`; a longer number is written in full.
std::string fixed4(double x, int width, std::ios_base& (*align)(std::ios_base&)) {
    std::ostringstream os;
    os.setf(std::ios::fixed);
    os.precision(4);
    // The width is a minimum and lasts for one output; the align manipulator prints nothing, so it
    // is still in force for x. At width 8, 1.5 becomes 1.5000 after two spaces, while 1234.5678
    // takes nine characters.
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

// The space after each value keeps neighbours apart even when a number fills or outgrows its
// field.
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
    // The range is tested on the signed value, before the cast to std::size_t would turn a
    // negative one into a huge index. Methods outside the table print as unknown.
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
    // The result ends its own last line, so this newline leaves a blank line before the next
    // heading.
    os << fit.result << '\n';
    os << "Estimated parameters\n\n";
    write_row(os, "phi", fit.params.phi);
    write_row(os, "theta", fit.params.theta);
    os << label("mu", 8) << format_value(fit.params.mu) << '\n';
    return os;
}

}  // namespace quorvel
