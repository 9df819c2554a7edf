// The estimators: the Hannan-Rissanen starting estimate, the shared frame and every optimising
// estimator with its cost functor.
#pragma once

#include "quorvel/estimators/bip_mm.hpp"
#include "quorvel/estimators/bip_s.hpp"
#include "quorvel/estimators/frame.hpp"
#include "quorvel/estimators/ftau.hpp"
#include "quorvel/estimators/hannan_rissanen.hpp"
#include "quorvel/estimators/mle.hpp"
#include "quorvel/estimators/mm.hpp"
#include "quorvel/estimators/ols.hpp"
#include "quorvel/estimators/parameter_map.hpp"
#include "quorvel/estimators/region.hpp"
#include "quorvel/estimators/s.hpp"
