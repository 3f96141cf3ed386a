#include "LinkOutput.h"

#include "SensorTestData.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

double StoreDivisor(int platformId, unsigned version)
{
    return ForceUnitScale(platformId, version) == 1.0f ? 1.0 : 9.81;
}

float ValueForStore(double physical, int platformId, unsigned version)
{
    return static_cast<float>(physical / StoreDivisor(platformId, version));
}

void WriteBaseFrame(char* out, float time, const float values[6])
{
    out[0] = char(0xA5);
    qToLittleEndian<float>(time, out + 1);
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<float>(values[k], out + 5 + 4 * k);
    std::memset(out + 29, 0, 6);
    out[35] = 0x0D;
}

void KeepFrameTail(QByteArray& buffer, int consumed, int frameLength)
{
    const int len = buffer.size();
    const int from = std::max(consumed, len - (frameLength - 1));
    if (from >= len)
        buffer.clear();
    else if (from > 0)
        buffer.remove(0, from);
}
