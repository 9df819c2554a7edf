// What is computed about a fit after it is made: the trusted filter's residuals and cleaned
// values, the asymptotic covariance of the estimates and the Gaussian log-likelihood.
#pragma once

#include "quorvel/diagnostics/information.hpp"
#include "quorvel/diagnostics/likelihood.hpp"
#include "quorvel/diagnostics/outlier_types.hpp"
#include "quorvel/diagnostics/trusted_filter.hpp"
