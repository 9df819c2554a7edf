// Simulation: stationarity and invertibility checks, and ARMA series with normal or supplied
// innovations.
#pragma once

#include "quorvel/roots.hpp"
#include "quorvel/simulation/simulate.hpp"
