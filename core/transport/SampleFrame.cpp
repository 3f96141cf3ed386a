/*
 * Lays out a sample frame at fixed offsets; AppendSampleFrame builds it on the stack through
 * WriteSampleFrame.
 */
#include "SampleFrame.h"

#include <QtEndian>

#include <cstring>

namespace {

inline void WriteF32(char* p, float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian<quint32>(bits, p);
}

}  // namespace

void WriteSampleFrame(char* out, float time, const float values[6], float extra)
{
    out[0] = char(0xA5);
    WriteF32(out + 1, time);
    // Value k starts at 5 + 4k: the sixth at 25, so the extra value follows at 29.
    for (int k = 0; k < 6; ++k)
        WriteF32(out + 5 + 4 * k, values[k]);
    WriteF32(out + 29, extra);
    out[33] = 0;
    out[34] = 0;
    out[35] = 0x0D;
}

void AppendSampleFrame(QByteArray& out, float time, const float values[6], float extra)
{
    char frame[kBaseFrameLength];
    WriteSampleFrame(frame, time, values, extra);
    out.append(frame, kBaseFrameLength);
}
