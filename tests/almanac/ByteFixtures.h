#pragma once

// Byte fixtures of the configuration-page tests: hex text and little-endian f32 values.

#include <QByteArray>

#include <cstring>
#include <initializer_list>

inline QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

inline QByteArray F32(std::initializer_list<float> values)
{
    QByteArray a;
    for (float f : values) {
        quint32 bits;
        std::memcpy(&bits, &f, 4);
        for (int i = 0; i < 4; ++i)
            a.append(char((bits >> (8 * i)) & 0xFF));
    }
    return a;
}
