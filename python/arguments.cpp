#include "arguments.hpp"

#include <algorithm>
#include <climits>
#include <string>

namespace py = pybind11;

namespace quorvel::python {

namespace {

std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array& array) {
    return py::str(array.dtype()).cast<std::string>();
}

}  // namespace

std::string type_name(py::handle value) {
    const py::handle type = py::type::handle_of(value);
    const auto module = py::str(type.attr("__module__")).cast<std::string>();
    const auto name = py::str(type.attr("__qualname__")).cast<std::string>();
    return module == "builtins" ? name : module + "." + name;
}

template <>
Vector convert<Vector>(py::handle value, const char* name) {
    const std::string wanted =
        std::string(name) + " must be a one-dimensional array of real numbers";
    // numpy would turn a string into a 0-d array of characters and None into an object array.
    if (value.is_none() || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
        throw py::type_error(wanted + ", got " + type_name(value));
    }
    // A masked value is a missing value, never data, which is what the array underneath holds.
    const py::module_ masked = py::module_::import("numpy.ma");
    if (py::isinstance(value, masked.attr("MaskedArray")) &&
        masked.attr("getmaskarray")(value).attr("any")().cast<bool>()) {
        throw py::value_error(std::string(name) +
                              " is a masked array with masked values: those are missing values, "
                              "which are not supported yet");
    }
    // ensure() reports nothing when numpy cannot build an array (a ragged nested list, say).
    const auto array = py::array::ensure(value);
    if (!array) {
        throw py::type_error(wanted + ", got a " + type_name(value) +
                             " that numpy cannot convert to an array");
    }
    const char kind = array.dtype().kind();
    if (kind == 'c') {
        throw py::type_error(std::string(name) + " must be real, got a complex array (dtype " +
                             dtype_text(array) +
                             "); pass its .real part to drop the imaginary part");
    }
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
        throw py::type_error(wanted + ", got an array of dtype " + dtype_text(array));
    }
    const bool column = array.ndim() == 2 && array.shape(1) == 1;
    if (array.ndim() != 1 && !column) {
        throw py::type_error(wanted + " (or an n x 1 column), got an array of shape " +
                             shape_text(array));
    }
    const auto values =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!values) {
        throw py::error_already_set();
    }
    Vector result(values.size());
    std::copy_n(values.data(), values.size(), result.data());
    return result;
}

template <>
int convert<int>(py::handle value, const char* name) {
    // A float with an integral value is still refused: an order or a size of 2.0 is a mistake
    // somewhere upstream, and Python's own range() refuses it too.
    if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + " must be an integer, got " + type_name(value));
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    if (overflow != 0 || number < INT_MIN || number > INT_MAX) {
        throw py::type_error(std::string(name) + " must be an integer from " +
                             std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ", got " +
                             py::str(index).cast<std::string>());
    }
    return static_cast<int>(number);
}

template <>
double convert<double>(py::handle value, const char* name) {
    if (PyFloat_Check(value.ptr())) {
        return PyFloat_AS_DOUBLE(value.ptr());
    }
    const std::string wanted = std::string(name) + " must be a real number, got ";
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
        PyComplex_Check(value.ptr())) {
        throw py::type_error(wanted + type_name(value));
    }
    // numpy's complex scalars have a __float__ that drops the imaginary part, and an array of one
    // element converts with only a deprecation warning: look at what numpy makes of the value.
    const auto array = py::array::ensure(value);
    if (array && array.dtype().kind() == 'c') {
        throw py::type_error(wanted + "a complex " + type_name(value));
    }
    if (array && array.ndim() > 0) {
        throw py::type_error(wanted + "an array of shape " + shape_text(array));
    }
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(wanted + type_name(value));
    }
    return number;
}

}  // namespace quorvel::python

namespace pybind11::detail {

handle type_caster<quorvel::python::vector_copy>::cast(const quorvel::python::vector_copy& copy,
                                                       return_value_policy /*policy*/,
                                                       handle /*parent*/) {
    const quorvel::Vector& source = *copy.source;
    array_t<double> result(source.size());
    std::copy_n(source.data(), source.size(), result.mutable_data());
    result.attr("setflags")(arg("write") = false);
    return result.release();
}

}  // namespace pybind11::detail
