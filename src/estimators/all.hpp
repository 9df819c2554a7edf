// Every estimator with its cost functor, the frame, the region and the parameter map: what the
// library's own tests reach into.
#pragma once

#include "estimators/bip_mm.hpp"
#include "estimators/bip_s.hpp"
#include "estimators/frame.hpp"
#include "estimators/ftau.hpp"
#include "estimators/hannan_rissanen.hpp"
#include "estimators/mle.hpp"
#include "estimators/mm.hpp"
#include "estimators/ols.hpp"
#include "estimators/parameter_map.hpp"
#include "estimators/region.hpp"
#include "estimators/s.hpp"
#include "quorvel/estimators.hpp"
