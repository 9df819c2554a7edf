// Arguments the binding converts itself, and vectors it hands out.
//
// pybind11's own conversions accept too much (a complex array loses its imaginary part, an array
// of numeric strings is parsed) and, when they fail, print the repr of every argument, which for a
// long series is the whole series. The wrappers below convert in the type caster, before the
// function body runs (so also before any GIL release), and a failure is a TypeError that names the
// argument and its type. The argument's name is a template parameter because a caster is not told
// which parameter it is loading. Each caster borrows the annotation of the type it replaces, so
// the signatures read as before.
//
// Vectors are handed out as read-only copies: a view into the object's storage would dangle once
// an assignment reallocates that storage, and a writeable copy would let `params.phi[0] = 1` look
// like it changed the parameters.
#pragma once

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "quorvel/types.hpp"

namespace quorvel::python {

// Argument names, for use as template arguments.
namespace argument {
inline constexpr char y[] = "y";
inline constexpr char p[] = "p";
inline constexpr char q[] = "q";
inline constexpr char phi[] = "phi";
inline constexpr char theta[] = "theta";
inline constexpr char mu[] = "mu";
inline constexpr char sigma[] = "sigma";
inline constexpr char n[] = "n";
inline constexpr char e[] = "e";
inline constexpr char burn_in[] = "burn_in";
inline constexpr char seed[] = "seed";
inline constexpr char model[] = "model";
inline constexpr char threshold[] = "threshold";
inline constexpr char u[] = "u";
inline constexpr char coefficients[] = "coefficients";
inline constexpr char sign[] = "sign";
inline constexpr char count[] = "count";
inline constexpr char forcing[] = "forcing";
inline constexpr char past[] = "past";
inline constexpr char steps[] = "steps";
inline constexpr char residuals[] = "residuals";
inline constexpr char ar[] = "ar";
inline constexpr char ma[] = "ma";
inline constexpr char constant[] = "constant";
inline constexpr char scale[] = "scale";
inline constexpr char delta[] = "delta";
inline constexpr char effects[] = "effects";
inline constexpr char length[] = "length";
}  // namespace argument

// An argument converted by convert<T> below, under the argument's name.
template <typename T, const char* Name>
struct converted {
    T value{};
};

// A one-dimensional array (or an n x 1 column) of real numbers: booleans, integers or floats.
template <const char* Name>
using real_vector = converted<Vector, Name>;

// A Python integer (or anything with __index__, but not a float) that fits a C int.
template <const char* Name>
using whole_number = converted<int, Name>;

// A real number: a float, an integer or anything with __float__, but not a complex number, a
// string or an array.
template <const char* Name>
using real_number = converted<double, Name>;

// A registered arma_model instance.
template <const char* Name>
struct model_reference {
    const arma_model* value = nullptr;
};

// Returned by getters: converted to a new read-only float64 array.
struct vector_copy {
    const Vector* source = nullptr;
};

// "numpy.ndarray", "str", "_quorvel.arma_model": the type of a rejected argument.
std::string type_name(pybind11::handle value);

// Throws pybind11::type_error naming the argument.
template <typename T>
T convert(pybind11::handle value, const char* name);
template <>
Vector convert<Vector>(pybind11::handle value, const char* name);
template <>
int convert<int>(pybind11::handle value, const char* name);
template <>
double convert<double>(pybind11::handle value, const char* name);

}  // namespace quorvel::python

namespace pybind11::detail {

template <typename T, const char* Name>
struct type_caster<quorvel::python::converted<T, Name>> {
    using argument_type = quorvel::python::converted<T, Name>;  // the macro cannot take the comma
    PYBIND11_TYPE_CASTER(argument_type, make_caster<T>::name);
    bool load(handle src, bool /*convert*/) {
        value.value = quorvel::python::convert<T>(src, Name);
        return true;
    }
};

template <const char* Name>
struct type_caster<quorvel::python::model_reference<Name>> {
    PYBIND11_TYPE_CASTER(quorvel::python::model_reference<Name>,
                         make_caster<quorvel::arma_model>::name);
    bool load(handle src, bool /*convert*/) {
        make_caster<quorvel::arma_model> model;
        if (!model.load(src, false)) {
            throw type_error(std::string(Name) + " must be an arma_model, got " +
                             quorvel::python::type_name(src));
        }
        value.value = &cast_op<const quorvel::arma_model&>(model);
        return true;
    }
};

template <>
struct type_caster<quorvel::python::vector_copy> {
    PYBIND11_TYPE_CASTER(quorvel::python::vector_copy, make_caster<quorvel::Vector>::name);
    static handle cast(const quorvel::python::vector_copy& copy, return_value_policy /*policy*/,
                       handle /*parent*/);
};

}  // namespace pybind11::detail
