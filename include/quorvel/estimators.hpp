// The estimators: the Hannan-Rissanen starting estimate, the shared frame and every optimising
// estimator with its cost functor.
#pragma once

#include "quorvel/estimators/frame.hpp"
#include "quorvel/estimators/hannan_rissanen.hpp"
#include "quorvel/estimators/ols.hpp"
#include "quorvel/estimators/mle.hpp"
#include "quorvel/estimators/ftau.hpp"
