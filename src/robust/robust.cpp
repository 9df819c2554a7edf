#include "quorvel/robust.hpp"

#include <algorithm>
#include <cmath>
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

}  // namespace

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
    using std::abs;
    using std::sqrt;
    if (r.size() == 0) {
        throw std::invalid_argument("the M-scale of an empty vector is undefined");
    }
    // One buffer serves the absolute values, then every pass's standardised residuals and their
    // rho values: a per-pass allocation of a long jet vector costs page faults on every call.
    vector_t<T> work(r.size());
    for (Eigen::Index i = 0; i < r.size(); ++i) {
        work[i] = abs(r[i]);
    }
    T s = median_in_place(work) / 0.6745;
    T s_new = s;
    const double count = static_cast<double>(r.size());
    for (int pass = 1;; ++pass) {
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            work[i] = r[i] / s;
        }
        work = rho(std::move(work));
        const T m = work.sum() / count;
        s_new = sqrt(s * s * m / b);
        const double change = std::abs(value_of(s_new) - value_of(s)) / value_of(s);
        // Written so that a NaN change (0 / 0 when s is 0) stops the iteration.
        if (!(change > 1e-6) || pass == 100) {
            break;
        }
        s = s_new;
    }
    return s_new;
}

template <typename T>
T m_scale(const vector_t<T>& r, double b, const scale_rho& rho) {
    if constexpr (std::is_same_v<T, double>) {
        return m_scale<double>(r, b, rho.rho);
    } else {
        Vector values(r.size());
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            values[i] = r[i].a;
        }
        const double s = m_scale<double>(values, b, rho.rho);
        T result(s);
        if (!(s > 0.0) || !std::isfinite(s)) {
            return result;
        }
        double denominator = 0.0;
        decltype(result.v) numerator = decltype(result.v)::Zero();
        for (Eigen::Index i = 0; i < r.size(); ++i) {
            const double slope = rho.derivative(values[i] / s);
            // An infinite residual lies in the flat part of rho and contributes nothing; skipping
            // it avoids 0 * inf.
            if (slope != 0.0) {
                denominator += slope * values[i];
                numerator += slope * r[i].v;
            }
        }
        if (denominator != 0.0) {
            result.v = (s / denominator) * numerator;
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

}  // namespace quorvel
