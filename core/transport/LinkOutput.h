#pragma once

// What a network link hands on: the unit of its values and the bound on the bytes it keeps
// between reads. The 36-byte sample frame itself is written by WriteSampleFrame
// (SampleFrame.h).
//
// Units. The test-data store multiplies every value by the force unit of the device's platform
// (9.81 unless the platform reports newtons). Most links hand on values in the device's unit and
// leave that rule to the store. Where the device's format carries newtons (UDP counts, text
// records) or no force at all (an amplifier's raw millivolts), the link divides by the store's
// factor for that device first, so that the store shows the newtons or millivolts: a device
// that reports newtons gets them unchanged, never 9.81 times too small.

#include "CoreExport.h"
#include "SampleFrame.h"

#include <QByteArray>

// 1/9.81 in double precision: what a link that computes newtons multiplies by for a device
// whose values the store multiplies by 9.81.
constexpr double kPerG = 0.1019367991845056;

// 9.81 where the store multiplies by 9.81 for this device, 1 where it takes values as they are.
CORE_EXPORT double StoreDivisor(int platformId, unsigned version);

// The value to put into a frame so that the store shows `physical`: times 0.1019367991845056
// (1/9.81, in double precision) where the store multiplies by 9.81.
CORE_EXPORT float ValueForStore(double physical, int platformId, unsigned version);

// After a search that consumed `consumed` bytes of buffer: keeps only what may still begin a
// frame of frameLength bytes (every start that left a whole frame has been tried), so bytes
// that never form a frame neither pile up nor are searched again and again.
CORE_EXPORT void KeepFrameTail(QByteArray& buffer, int consumed, int frameLength);
