#include "quorvel/robust.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quorvel {

namespace {

// Strict weak order with NaN above every number. `<` alone is not a strict weak order once a NaN
// is present, and sorting with it is undefined behaviour; on NaN-free input this order is `<`.
template <typename T>
bool nan_last_less(const T& lhs, const T& rhs) {
    const double a = value_of(lhs);
    const double b = value_of(rhs);
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

// Median of the scratch vector v, which it reorders.
template <typename T>
T median_in_place(vector_t<T>& v) {
    const Eigen::Index n = v.size();
    if (n == 0) {
        throw std::invalid_argument("the median of an empty vector is undefined");
    }
    T* first = v.data();
    T* middle = first + n / 2;
    std::nth_element(first, middle, first + n, nan_last_less<T>);
    if (n % 2 == 1) {
        return *middle;
    }
    // After nth_element everything before `middle` is ordered at or below it, so the other
    // middle value of the sorted order is the largest of them.
    const T lower = *std::max_element(first, middle, nan_last_less<T>);
    return (*middle + lower) * 0.5;
}

// Two doubles in one SSE2 register, with GCC's and Clang's vector extensions: a comparison gives a
// lane mask and `mask ? a : b` selects per lane, so every piece of a loss is evaluated and the one
// that applies is kept without a branch. The losses are the templates of robust.hpp evaluated on
// lanes, so each lane does exactly the scalar operations and the values agree bit for bit.
typedef double lanes __attribute__((vector_size(2 * sizeof(double))));

lanes load(const double* r) {
    lanes x;
    std::memcpy(&x, r, sizeof x);
    return x;
}

lanes splat(double x) {
    return lanes{x, x};
}

}  // namespace

template <>
struct pieces<lanes> {
    static lanes magnitude(lanes x) { return x < 0.0 ? -x : x; }
    static lanes constant(double c) { return splat(c); }
    template <typename Inside, typename Outside>
    static lanes pick(lanes a, double bound, Inside inside, Outside outside) {
        return a <= bound ? inside() : outside();
    }
};

namespace {

// A loss as the rho and psi the sweeps below evaluate.
template <lanes (*Rho)(const lanes&), lanes (*Psi)(const lanes&)>
struct loss_lanes {
    static lanes rho(lanes x) { return Rho(x); }
    static lanes psi(lanes x) { return Psi(x); }
};

using optimal_lanes = loss_lanes<rho_optimal<lanes>, psi_optimal<lanes>>;
using s_lanes = loss_lanes<rho_s<lanes>, psi_s<lanes>>;
using bisquare_lanes = loss_lanes<rho_bisquare<lanes>, psi_bisquare<lanes>>;
using tau_lanes = loss_lanes<rho_tau<lanes>, psi_tau<lanes>>;

// sum_i rho(r_i / s), two lanes by two: four partial sums, so that consecutive additions do not
// wait for each other. An odd last residual fills both lanes of its own register and counts once.
template <typename Rho>
double sum_of(const double* r, Eigen::Index n, double s) {
    lanes low = splat(0.0);
    lanes high = splat(0.0);
    Eigen::Index i = 0;
    for (; i + 4 <= n; i += 4) {
        low += Rho::rho(load(r + i) / s);
        high += Rho::rho(load(r + i + 2) / s);
    }
    if (i + 2 <= n) {
        low += Rho::rho(load(r + i) / s);
        i += 2;
    }
    const double last = i < n ? Rho::rho(splat(r[i]) / s)[0] : 0.0;
    return ((low[0] + high[0]) + (low[1] + high[1])) + last;
}

template <typename Rho>
double slopes_of(const double* r, Eigen::Index n, double s, double* out) {
    lanes total = splat(0.0);
    Eigen::Index i = 0;
    for (; i + 2 <= n; i += 2) {
        const lanes x = load(r + i);
        const lanes slope = Rho::psi(x / s);
        total += slope != 0.0 ? slope * x : splat(0.0);
        std::memcpy(out + i, &slope, sizeof slope);
    }
    double last = 0.0;
    if (i < n) {
        out[i] = Rho::psi(splat(r[i]) / s)[0];
        last = out[i] != 0.0 ? out[i] * r[i] : 0.0;
    }
    return (total[0] + total[1]) + last;
}

// sum_i w_i dr_i over the residuals with w_i != 0. The indices are gathered first without a branch
// (an index is always written, the count advances only where w_i != 0), so that the sweep over the
// jets neither mispredicts nor multiplies the slots of an infinite residual by zero.
decltype(jet::v) weighted_slots(const vector_t<jet>& r, const Vector& w) {
    const Eigen::Index n = r.size();
    Eigen::Matrix<Eigen::Index, Eigen::Dynamic, 1> used(n);
    Eigen::Index count = 0;
    for (Eigen::Index i = 0; i < n; ++i) {
        used[count] = i;
        count += w[i] != 0.0;
    }
    decltype(jet::v) total = decltype(jet::v)::Zero();
    for (Eigen::Index k = 0; k < count; ++k) {
        total += w[used[k]] * r[used[k]].v;
    }
    return total;
}

Vector values_of(const vector_t<jet>& r) {
    Vector values(r.size());
    for (Eigen::Index i = 0; i < r.size(); ++i) {
        values[i] = r[i].a;
    }
    return values;
}

// The fixed-point passes from the start median(|r|) / 0.6745; sum_rho(s) is sum_i rho(r_i / s).
// `work` is scratch of the length of r.
template <typename SumRho>
double m_scale_passes(const Vector& r, double b, Vector& work, SumRho sum_rho) {
    if (r.size() == 0) {
        throw std::invalid_argument("the M-scale of an empty vector is undefined");
    }
    work = r.cwiseAbs();
    double s = median_in_place(work) / 0.6745;
    double s_new = s;
    const double count = static_cast<double>(r.size());
    for (int pass = 1;; ++pass) {
        const double m = sum_rho(s) / count;
        // s * s underflows below 1e-154 (and the scale with it, to 0): the update is made on the
        // mantissa and scaled back by the exponent, exactly, so that it is the same number
        // wherever s * s is representable and the right one where it is not.
        int exponent = 0;
        const double mantissa = std::frexp(s, &exponent);
        s_new = std::ldexp(std::sqrt(mantissa * mantissa * m / b), exponent);
        const double change = std::abs(s_new - s) / s;
        // Written so that a NaN change (0 / 0 when s is 0) stops the iteration.
        if (!(change > 1e-6) || pass == 100) {
            break;
        }
        s = s_new;
    }
    return s_new;
}

}  // namespace

// Constant-initialised, so that other translation units may copy them during their own static
// initialisation.
constexpr scale_rho rho_s_scale{sum_of<s_lanes>, slopes_of<s_lanes>};
constexpr scale_rho rho_bisquare_scale{sum_of<bisquare_lanes>, slopes_of<bisquare_lanes>};
constexpr scale_rho rho_tau_scale{sum_of<tau_lanes>, slopes_of<tau_lanes>};
constexpr scale_rho rho_optimal_scale{sum_of<optimal_lanes>, slopes_of<optimal_lanes>};

template <typename T>
vector_t<T> rho_s_vector(vector_t<T> v) {
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        v[i] = rho_s(v[i]);
    }
    return v;
}

template <typename T>
vector_t<T> rho_bisquare_vector(vector_t<T> v) {
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        v[i] = rho_bisquare(v[i]);
    }
    return v;
}

template <typename T>
T median(const vector_t<T>& v) {
    vector_t<T> scratch = v;
    return median_in_place(scratch);
}

template <typename T>
T m_scale(const vector_t<T>& r, const T& b, const rho_function<T>& rho) {
    // One buffer serves the absolute values, then every pass's standardised residuals and their
    // rho values: a per-pass allocation of a long vector costs page faults on every call.
    Vector work;
    return m_scale_passes(r, b, work, [&](double s) {
        work = r / s;
        work = rho(std::move(work));
        return work.sum();
    });
}

std::pair<double, double> median_and_m_scale(const Vector& y, const rho_function<double>& rho) {
    const Eigen::Index n = y.size();
    if (n == 0) {
        throw std::invalid_argument("the median of an empty vector is undefined");
    }
    Vector sorted = y;
    std::sort(sorted.data(), sorted.data() + n, nan_last_less<double>);
    const Eigen::Index m = n / 2;
    const double location = n % 2 == 1 ? sorted[m] : (sorted[m] + sorted[m - 1]) * 0.5;
    const Vector centred = sorted.array() - location;
    return {location, m_scale<double>(centred, 0.5, rho)};
}

template <typename T>
T sum_rho(const vector_t<T>& r, const T& s, const scale_rho& rho) {
    if constexpr (std::is_same_v<T, double>) {
        return rho.sum(r.data(), r.size(), s);
    } else {
        const Vector values = values_of(r);
        T result(rho.sum(values.data(), values.size(), s.a));
        // rho(r / s) moves by rho'(r / s) (dr - (r / s) ds) / s. At s = 0 every r / s is infinite
        // or NaN, where rho is flat.
        if (s.a != 0.0) {
            Vector slopes(values.size());
            const double weighted = rho.slopes(values.data(), values.size(), s.a, slopes.data());
            result.v = (weighted_slots(r, slopes) - (weighted / s.a) * s.v) / s.a;
        }
        return result;
    }
}

template <typename T>
T m_scale(const vector_t<T>& r, double b, const scale_rho& rho) {
    Vector work;
    const auto passes = [&](const Vector& values) {
        return m_scale_passes(values, b, work,
                              [&](double s) { return rho.sum(values.data(), values.size(), s); });
    };
    if constexpr (std::is_same_v<T, double>) {
        return passes(r);
    } else {
        const Vector values = values_of(r);
        const double s = passes(values);
        T result(s);
        if (!(s > 0.0) || !std::isfinite(s)) {
            return result;
        }
        // `work` now holds the slopes rho'(u_i).
        const double denominator = rho.slopes(values.data(), values.size(), s, work.data());
        if (denominator != 0.0) {
            result.v = (s / denominator) * weighted_slots(r, work);
        }
        return result;
    }
}

template vector_t<double> rho_s_vector<double>(vector_t<double>);
template vector_t<jet> rho_s_vector<jet>(vector_t<jet>);
template vector_t<double> rho_bisquare_vector<double>(vector_t<double>);
template vector_t<jet> rho_bisquare_vector<jet>(vector_t<jet>);
template double median<double>(const vector_t<double>&);
template jet median<jet>(const vector_t<jet>&);
template double m_scale<double>(const vector_t<double>&, const double&,
                                const rho_function<double>&);
template double m_scale<double>(const vector_t<double>&, double, const scale_rho&);
template jet m_scale<jet>(const vector_t<jet>&, double, const scale_rho&);
template double sum_rho<double>(const Vector&, const double&, const scale_rho&);
template jet sum_rho<jet>(const vector_t<jet>&, const jet&, const scale_rho&);

}  // namespace quorvel
