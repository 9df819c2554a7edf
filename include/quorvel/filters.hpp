// Filters that turn a series and a parameter set into residuals.
#pragma once

#include "quorvel/filters/anchored.hpp"
#include "quorvel/filters/bip.hpp"
#include "quorvel/filters/classical.hpp"
#include "quorvel/filters/robust_filter.hpp"
#include "quorvel/filters/smoother.hpp"
