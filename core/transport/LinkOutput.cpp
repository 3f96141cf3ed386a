/*
 * Holds the unit factors for the store and the trimming of receive buffers, without any state.
 */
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
    return static_cast<float>(StoreDivisor(platformId, version) == 1.0 ? physical : physical * kPerG);
}

void KeepFrameTail(QByteArray& buffer, int consumed, int frameLength)
{
    const int len = buffer.size();
    // With 100 bytes, 20 consumed and a frame length of 44, from is 57 and 43 bytes stay.
    const int from = std::max(consumed, len - (frameLength - 1));
    if (from >= len)
        buffer.clear();
    else if (from > 0)
        buffer.remove(0, from);
}
