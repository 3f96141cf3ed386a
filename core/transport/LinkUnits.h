#pragma once

// Which unit a link hands on. The test-data store multiplies every value by the force unit of
// the device's platform (9.81 unless the platform reports newtons). A link whose own scaling
// already gives newtons (or newton-metres, or millivolts) divides by that factor first, so that
// the store shows the value as the link computed it and the 9.81 is never applied twice.

#include "CoreExport.h"

// 9.81 where the store multiplies by 9.81 for this device, 1 where it takes values as they are.
CORE_EXPORT double StoreDivisor(int platformId, unsigned version);

// The value to put into a frame so that the store shows `physical`.
CORE_EXPORT float ValueForStore(double physical, int platformId, unsigned version);

// Writes one 36-byte sample frame at out: A5, time, six values, zero extra value and spare
// bytes, 0D.
CORE_EXPORT void WriteBaseFrame(char* out, float time, const float values[6]);
