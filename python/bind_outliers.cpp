/*
 * Exposes the outlier tools to Python: plain and screened residuals, single tests, a joint
 * regression and the outliers' effect on the series. Arrays and numbers are converted by the
 * casters of arguments.hpp before a function body runs, whereas times and types arrive as raw
 * Python objects and are converted in the body by times_of and types_of. That must be finished
 * before unlocked() releases the interpreter lock, since it reads Python objects. In the usual
 * sequence, the output of outlier_residuals feeds outlier_statistics and outlier_regression, whose
 * sizes can be passed to outlier_effects.
 */
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/diagnostics/outlier_types.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

// The work runs without the interpreter lock, on arguments already converted while it was held.
template <typename Work>
auto unlocked(Work work) {
    // The lock is taken back when this function is left, also by an exception, so the callers may
    // fill a dict right after it. work itself may use only C++ values.
    py::gil_scoped_release release;
    return work();
}

// A sequence of something other than text: a string would otherwise count as one per character.
py::sequence as_sequence(py::handle value, const char* name, const char* of) {
    // Strings and bytes pass PySequence_Check, so they have to be ruled out by name. Lists, tuples
    // and numpy arrays pass; a set, a generator or a single number does not, so times=5 gives
    // "times must be a sequence of integers, got int".
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        !PySequence_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be a sequence of " + of + ", got " +
                             type_name(value));
    }
    // Borrowing takes a reference of its own to the same object, so the sequence stays alive while
    // the caller loops over it, and its items are not copied.
    return py::reinterpret_borrow<py::sequence>(value);
}

// Times in the caller's order, duplicates included. That order carries meaning: it gives the rows
// of outlier_statistics and pairs times[k] with types[k] elsewhere.
struct outlier_times {
    std::vector<int> value;
};

// Kinds in the caller's order, which gives the columns of outlier_statistics.
struct outlier_types {
    std::vector<outlier_kind> value;
};

// Runs with the lock held, because it reads Python items. An empty sequence gives an empty vector.
outlier_times times_of(py::handle value) {
    outlier_times out;
    for (py::handle item : as_sequence(value, "times", "integers")) {
        // Each item meets the same rules as a whole_number argument: a numpy integer is accepted,
        // while 2.0 raises a TypeError even though its value is integral.
        out.value.push_back(convert<int>(item, "times"));
    }
    return out;
}

outlier_types types_of(py::handle value) {
    outlier_types out;
    for (py::handle item : as_sequence(value, "types", "the strings 'AO', 'LS', 'TC', 'IO'")) {
        // The cast to std::string below would also accept bytes, so this test is what refuses
        // b'AO'. It also gives other items, such as None, a message that names their type.
        if (!PyUnicode_Check(item.ptr())) {
            throw py::type_error("types must hold the strings 'AO', 'LS', 'TC' or 'IO', got " +
                                 type_name(item));
        }
        out.value.push_back(outlier_kind_named(item.cast<std::string>()));
    }
    return out;
}

// For a mean of 10 and ar = [0.5] the constant is 10 * (1 - 0.5) = 5. With y = [10, 12] and no MA
// terms the first residual is the start-up 0 and the second is (12 - 5) - 0.5 * 10 = 2.
Vector residuals_of(const real_vector<argument::y>& y, const real_vector<argument::ar>& ar,
                    const real_vector<argument::ma>& ma, real_number<argument::constant> constant) {
    return unlocked([&] { return outlier_residuals(y.value, ar.value, ma.value, constant.value); });
}

Vector screen_of(const real_vector<argument::y>& y, const real_vector<argument::ar>& ar,
                 const real_vector<argument::ma>& ma, real_number<argument::constant> constant,
                 real_number<argument::scale> scale, real_number<argument::threshold> threshold) {
    // scale and threshold are both doubles once unwrapped, so the compiler would not notice a
    // swap; their order must follow outlier_screen. With scale = 2 and threshold = 3 the bound is
    // 6.
    return unlocked([&] {
        return outlier_screen(y.value, ar.value, ma.value, constant.value, scale.value,
                              threshold.value);
    });
}

py::dict statistics_of(const real_vector<argument::residuals>& residuals,
                       const real_vector<argument::ar>& ar, const real_vector<argument::ma>& ma,
                       py::handle times, py::handle types, real_number<argument::scale> scale,
                       real_number<argument::delta> delta) {
    // The casters have already accepted the other arguments by now, so when both ar and times are
    // bad, the error is about ar.
    const outlier_times at = times_of(times);
    const outlier_types kinds = types_of(types);
    outlier_tests tests = unlocked([&] {
        return outlier_statistics(residuals.value, ar.value, ma.value, at.value, kinds.value,
                                  scale.value, delta.value);
    });
    // Built after unlocked() has returned, because creating a dict needs the lock. tests gives up
    // its arrays here and is not used again.
    py::dict out;
    out["effect"] = std::move(tests.effect);
    out["t_stat"] = std::move(tests.t_stat);
    return out;
}

// Takes the same arguments as statistics_of but reads them differently: there each time is
// combined with each type, here times[k] and types[k] describe one outlier. Two times and two
// types mean four separate tests there and two jointly estimated sizes here.
py::dict regression_of(const real_vector<argument::residuals>& residuals,
                       const real_vector<argument::ar>& ar, const real_vector<argument::ma>& ma,
                       py::handle times, py::handle types, real_number<argument::scale> scale,
                       real_number<argument::delta> delta) {
    const outlier_times at = times_of(times);
    const outlier_types kinds = types_of(types);
    outlier_fit fitted = unlocked([&] {
        return outlier_regression(residuals.value, ar.value, ma.value, at.value, kinds.value,
                                  scale.value, delta.value);
    });
    py::dict out;
    out["effect"] = std::move(fitted.effect);
    out["t_stat"] = std::move(fitted.t_stat);
    out["residuals"] = std::move(fitted.residuals);
    return out;
}

// effects[k] belongs to times[k] and types[k], so the three must be given in the same order.
Vector effects_of(py::handle times, py::handle types, const real_vector<argument::effects>& effects,
                  const real_vector<argument::ar>& ar, const real_vector<argument::ma>& ma,
                  whole_number<argument::length> length, real_number<argument::delta> delta) {
    const outlier_times at = times_of(times);
    const outlier_types kinds = types_of(types);
    return unlocked([&] {
        // outlier_effects takes delta before length, the reverse of the Python signature. An int
        // and a double convert to each other implicitly, so swapping them would still compile.
        return outlier_effects(at.value, kinds.value, effects.value, ar.value, ma.value,
                               delta.value, length.value);
    });
}

}  // namespace

// The py::arg names must follow the order of the C++ parameters. The names "times" and "types" are
// also written out in times_of and types_of for their error messages, so a rename has to reach
// both places.
void bind_outliers(py::module_& m) {
    m.def(
        "outlier_residuals", &residuals_of, py::arg("y"), py::arg("ar"), py::arg("ma"),
        py::arg("constant"),
        docstring({"Plain one-step residuals of a model given by its expanded polynomials.", "",
                   "e_t = (y_t - constant) - a_1 y_{t-1} - ... - a_p y_{t-p} - m_1 e_{t-1} - ...",
                   "- m_q e_{t-q}; the first max(p, q) are the start-up, 0. The residuals the",
                   "outlier statistics are computed from.", "", "Parameters", "----------",
                   "y : numpy.ndarray", "    The series.", "ar, ma : numpy.ndarray",
                   "    a_1 .. a_p (an integrated model's AR polynomial in levels) and m_1 .. m_q.",
                   "constant : float",
                   "    The recursion's constant, mu (1 - a_1 - ... - a_p) for a mean mu.", "",
                   "Returns", "-------", "numpy.ndarray"})
            .c_str());
    m.def("outlier_screen", &screen_of, py::arg("y"), py::arg("ar"), py::arg("ma"),
          py::arg("constant"), py::arg("scale"), py::arg("threshold"),
          docstring({"One-step residuals of a recursion that rejects outliers as it goes.",
                     "",
                     "As outlier_residuals, except that an observation whose residual exceeds",
                     "threshold * scale is replaced by its prediction as the past of the series",
                     "and its residual by 0 in the MA terms: each of several neighbouring",
                     "outliers is measured from a clean past. After a level shift every later",
                     "residual exceeds the bound.",
                     "",
                     "Parameters",
                     "----------",
                     "y, ar, ma, constant",
                     "    As for outlier_residuals.",
                     "scale : float",
                     "    The innovation scale (positive).",
                     "threshold : float",
                     "    The rejection bound in scales (positive).",
                     "",
                     "Returns",
                     "-------",
                     "numpy.ndarray"})
              .c_str());
    // Worked case: with ar = [0.5] and no MA terms an additive outlier has the signature 1, -0.5.
    // Residuals 2, -1 from its time on give sum x e = 2.5 and sum x^2 = 1.25, so the size is 2
    // and, for scale 1, the statistic is 2.5 / sqrt(1.25), about 2.24.
    m.def("outlier_statistics", &statistics_of, py::arg("residuals"), py::arg("ar"), py::arg("ma"),
          py::arg("times"), py::arg("types"), py::arg("scale"), py::arg("delta") = 0.7,
          docstring({"Size and test statistic of one outlier of each type at each time.",
                     "",
                     "Each (time, type) is tested alone: its signature x in the residuals (the",
                     "residual recursion run on the type's unit pattern) gives the size",
                     "sum x e / sum x^2 and the statistic sum x e / (scale sqrt(sum x^2)),",
                     "standard normal for residuals of clean innovations of that scale.",
                     "",
                     "Parameters",
                     "----------",
                     "residuals : numpy.ndarray",
                     "    Plain residuals (outlier_residuals) of the series.",
                     "ar, ma : numpy.ndarray",
                     "    The model's expanded AR and MA coefficients.",
                     "times : sequence of int",
                     "    Candidate times, 0 to n - 1.",
                     "types : sequence of str",
                     "    'AO' (additive), 'LS' (level shift), 'TC' (temporary change, decaying",
                     "    by delta per step) or 'IO' (innovational).",
                     "scale : float",
                     "    The innovation scale (positive).",
                     "delta : float",
                     "    The temporary change's decay rate, strictly between 0 and 1.",
                     "",
                     "Returns",
                     "-------",
                     "dict",
                     "    effect and t_stat, arrays of one row per time and one column per type",
                     "    (effect NaN and t_stat 0 where the outlier leaves no trace)."})
              .c_str());
    // The default delta equals that of outlier_statistics and outlier_effects. If one changed
    // alone, callers who leave delta out would test, fit and rebuild temporary changes of
    // different shapes.
    m.def("outlier_regression", &regression_of, py::arg("residuals"), py::arg("ar"), py::arg("ma"),
          py::arg("times"), py::arg("types"), py::arg("scale"), py::arg("delta") = 0.7,
          docstring({"Sizes of several outliers estimated jointly by least squares.", "",
                     "The residuals are regressed on the signatures of the outliers",
                     "(times[k], types[k]) after the start-up; the statistics are the sizes over",
                     "scale sqrt(diag (X'X)^-1).", "", "Parameters", "----------",
                     "residuals, ar, ma, scale, delta", "    As for outlier_statistics.",
                     "times, types : sequence", "    One time and one type per outlier.", "",
                     "Returns", "-------", "dict",
                     "    effect and t_stat (NaN everywhere when the signatures are linearly",
                     "    dependent), and residuals, those given minus the fitted signatures."})
              .c_str());
    // With size 4 at time 2, length 5 and delta = 0.5, an additive outlier gives 0, 0, 4, 0, 0, a
    // level shift 0, 0, 4, 4, 4 and a temporary change 0, 0, 4, 2, 1.
    m.def("outlier_effects", &effects_of, py::arg("times"), py::arg("types"), py::arg("effects"),
          py::arg("ar"), py::arg("ma"), py::arg("length"), py::arg("delta") = 0.7,
          docstring({"The outliers' combined effect on the series.",
                     "",
                     "An additive outlier adds its size at its time, a level shift from its time",
                     "on, a temporary change its size times delta^k k steps after, an",
                     "innovational outlier its size times the MA(inf) weights of ma / ar. A",
                     "length beyond the series continues the effects into its forecasts.",
                     "",
                     "Parameters",
                     "----------",
                     "times, types : sequence",
                     "    One time and one type per outlier.",
                     "effects : numpy.ndarray",
                     "    One size per outlier.",
                     "ar, ma : numpy.ndarray",
                     "    The model's expanded AR and MA coefficients.",
                     "length : int",
                     "    Points to compute, from time 0.",
                     "delta : float",
                     "    The temporary change's decay rate.",
                     "",
                     "Returns",
                     "-------",
                     "numpy.ndarray"})
              .c_str());
}

}  // namespace quorvel::python
