#pragma once

// What a network link hands on: the unit of its values and the bound on the bytes it keeps
// between reads. The 36-byte sample frame itself is written by WriteSampleFrame
// (SampleFrame.h).
//
// Units. The test-data store multiplies every value by the force unit of
// the device's platform (9.81 unless the platform reports newtons). A link whose own scaling
// already gives newtons (or newton-metres, or millivolts) divides by that factor first, so that
// the store shows the value as the link computed it and the 9.81 is never applied twice.

#include "CoreExport.h"
#include "SampleFrame.h"

#include <QByteArray>

// 9.81 where the store multiplies by 9.81 for this device, 1 where it takes values as they are.
CORE_EXPORT double StoreDivisor(int platformId, unsigned version);

// The value to put into a frame so that the store shows `physical`.
CORE_EXPORT float ValueForStore(double physical, int platformId, unsigned version);

// After a search that consumed `consumed` bytes of buffer: keeps only what may still begin a
// frame of frameLength bytes (every start that left a whole frame has been tried), so bytes
// that never form a frame neither pile up nor are searched again and again.
CORE_EXPORT void KeepFrameTail(QByteArray& buffer, int consumed, int frameLength);
