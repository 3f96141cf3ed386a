#pragma once

// The latest frame time any converter has handed out: converted frame times stay increasing
// across transports and reconnections.

#include "CoreExport.h"

#include <atomic>

CORE_EXPORT extern std::atomic<float> LastFrameTime;

// Lifts a raw frame time that fell behind LastFrameTime (a counter wrap, a reconnection,
// another transport's frames) by raising the caller's offset, applies the offset and raises
// LastFrameTime to the result. Single precision, as the frames carry it.
CORE_EXPORT float LiftFrameTime(float raw, float* offset);
