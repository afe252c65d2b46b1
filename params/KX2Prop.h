// The property vocabulary in one include: property ids with their debug
// names, property values and supported-value ranges.
#pragma once

#include "params/KX2PropId.h"
#include "params/KX2Value.h"
