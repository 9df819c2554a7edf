// The Python object protocols of the value types: pickling, copying, equality and repr.
//
// Fits travel to worker processes and back (process pools, Dask), so every type pickles by value.
// Equality is by content, with NaN equal to NaN in the same place, so that an object restored
// from a pickle equals its original even when a failed fit left NaN behind.
#pragma once

#include <pybind11/pybind11.h>

#include "quorvel/types.hpp"

namespace quorvel::python {

void def_protocols(pybind11::class_<arma_params>& cls);
void def_protocols(pybind11::class_<estimation_result>& cls);
void def_protocols(pybind11::class_<arma_model>& cls);
void def_protocols(pybind11::class_<arma_fit>& cls);

}  // namespace quorvel::python
