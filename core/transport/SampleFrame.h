#pragma once

// The 36-byte sample frame the six-channel sensor models parse, written in one place for every
// link that builds frames itself (the native-format converters, the text records of the TCP
// server connection, and later links): A5, f32 time, six f32 values, f32 extra value, two
// spare bytes written as zero, 0D; little-endian, no checksum.

#include "CoreExport.h"

#include <QByteArray>

constexpr int kBaseFrameLength = 36;

// Writes one frame into the 36 bytes at out. The extra value is the sensor's temperature
// where a device reports one; the converters leave it 0.
CORE_EXPORT void WriteSampleFrame(char* out, float time, const float values[6], float extra = 0.0f);
// Appends one frame; reserve room first when appending a batch, so nothing is allocated per frame.
CORE_EXPORT void AppendSampleFrame(QByteArray& out, float time, const float values[6], float extra = 0.0f);
