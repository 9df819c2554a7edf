#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "arguments.hpp"
#include "bindings.hpp"
#include "quorvel/simulation.hpp"

namespace py = pybind11;

namespace quorvel::python {

namespace {

// A size beyond what a call may allocate, raised as MemoryError before allocating.
struct size_limit_error : std::length_error {
    using std::length_error::length_error;
};

// Owned by the module object, which lives until the interpreter shuts down.
PyObject* negative_size_type = nullptr;

void register_negative_size_error(py::module_& m) {
    const py::tuple bases =
        py::make_tuple(py::handle(PyExc_ValueError), py::handle(PyExc_MemoryError));
    negative_size_type = PyErr_NewExceptionWithDoc(
        "_quorvel.NegativeSizeError",
        "A negative length or burn-in. Both a ValueError and a MemoryError, so that code "
        "catching either keeps working.",
        bases.ptr(), nullptr);
    if (negative_size_type == nullptr) {
        throw py::error_already_set();
    }
    m.add_object("NegativeSizeError", py::handle(negative_size_type));
    py::register_local_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const negative_size_error& e) {
            PyErr_SetString(negative_size_type, e.what());
        } catch (const size_limit_error& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        }
    });
}

// The most observations one call simulates: far beyond any series a fit takes, it keeps a mistyped
// size from taking the machine's memory (16 bytes an observation: an innovation and a value) and
// from running for minutes. The burn-in has its own, smaller bound in the simulation itself.
constexpr int max_simulated = 10'000'000;

Vector simulate_from_python(const real_vector<argument::phi>& phi,
                            const real_vector<argument::theta>& theta,
                            const real_number<argument::mu>& mu, whole_number<argument::n> n,
                            const real_vector<argument::e>& e,
                            whole_number<argument::burn_in> burn_in,
                            whole_number<argument::seed> seed) {
    if (n.value > max_simulated) {
        // Raised before anything is allocated, as the MemoryError an allocation of that size
        // would raise after minutes of swapping.
        throw size_limit_error("n must be at most " + std::to_string(max_simulated) + ", got " +
                               std::to_string(n.value));
    }
    return simulate(phi.value, theta.value, mu.value, n.value, e.value, burn_in.value, seed.value);
}

}  // namespace

void bind_simulation(py::module_& m) {
    register_negative_size_error(m);
    // The empty-vector defaults become empty float64 arrays in the signature.
    m.def("simulate", &simulate_from_python, py::arg("phi") = Vector(), py::arg("theta") = Vector(),
          py::arg("mu") = 0.0, py::arg("n") = 100, py::arg("e") = Vector(),
          py::arg("burn_in") = 100, py::arg("seed") = 0,
          // The arguments are converted to vectors the call owns before the lock is released.
          py::call_guard<py::gil_scoped_release>(),
          docstring({"Simulate an ARMA(p, q) process with normal errors.",
                     "",
                     "Parameters",
                     "----------",
                     "phi : numpy.ndarray, optional",
                     "    AR parameters (default: empty)",
                     "theta : numpy.ndarray, optional",
                     "    MA parameters (default: empty)",
                     "mu : float, optional",
                     "    Location parameter (default: 0.0)",
                     "n : int, optional",
                     "    Sample size (default: 100)",
                     "e : numpy.ndarray, optional",
                     "    Innovations (must be of length n) (default: empty)",
                     "burn_in : int, optional",
                     "    Burn-in period (default: 100)",
                     "seed : int, optional",
                     "    Random seed (default: 0, uses current time)",
                     "",
                     "Returns",
                     "-------",
                     "numpy.ndarray",
                     "    Simulated time series."})
              .c_str());
}

}  // namespace quorvel::python
