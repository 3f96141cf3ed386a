#pragma once

// The latest frame time any converter has handed out: converted frame times stay increasing
// across transports and reconnections.

#include "CoreExport.h"

#include <atomic>

CORE_EXPORT extern std::atomic<float> LastFrameTime;
