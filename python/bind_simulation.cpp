#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "quorvel/simulation.hpp"

namespace py = pybind11;

namespace quorvel::python {

void bind_simulation(py::module_& m) {
    // The empty-vector defaults become empty float64 arrays in the signature.
    m.def("simulate", &simulate, py::arg("phi") = Vector(), py::arg("theta") = Vector(),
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
