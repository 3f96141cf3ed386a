#pragma once

// The visible time window shared by every chart and every channel buffer.

#include "CoreExport.h"

#include <atomic>

// Width in seconds of the visible window of every chart (4 s at start).
CORE_EXPORT extern std::atomic<double> ChartTimeWindow;
// Index, in every channel buffer, of the point where the visible window starts.
CORE_EXPORT extern std::atomic<int> ChartFirstIndex;
// The next redraw must search ChartFirstIndex again.
CORE_EXPORT extern std::atomic<bool> ChartWindowDirty;
