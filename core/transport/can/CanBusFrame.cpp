/*
 * Builds classic and FD frames through one shared fill routine, rounds a payload up to a length
 * CAN FD can carry, and renders bytes as hex text.
 */
#include "CanBusFrame.h"

#include <algorithm>
#include <cstring>

namespace {

CanBusFrame Filled(uint32_t id, const void* data, int len, int max, uint8_t flags)
{
    CanBusFrame frame;
    frame.id = id;
    frame.flags = flags;
    // Clamping before the copy keeps it inside frame.data: 70 bytes for an FD frame become 64, and
    // a negative len becomes 0.
    frame.len = static_cast<uint8_t>(std::clamp(len, 0, max));
    if (data && frame.len > 0)
        std::memcpy(frame.data, data, frame.len);
    return frame;
}

}  // namespace

CanBusFrame MakeCanFrame(uint32_t id, const void* data, int len)
{
    return Filled(id, data, len, kCanMaxData, 0);
}

CanBusFrame MakeCanFdFrame(uint32_t id, const void* data, int len)
{
    return Filled(id, data, len, kCanFdMaxData, kCanFrameFd);
}

int CanFdPaddedLength(int len)
{
    if (len < 0 || len > kCanFdMaxData)
        return -1;
    if (len <= 8)
        return len;
    static const int kLengths[] = {12, 16, 20, 24, 32, 48, 64};
    for (int n : kLengths) {
        if (len <= n)
            return n;
    }
    return -1;
}

QString CanHexText(const unsigned char* data, int len)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (!data || len <= 0)
        return QString();
    // The blanks are laid down here, so the loop writes digits only: 3 bytes need 3 * 3 - 1 = 8
    // characters.
    QString text(3 * len - 1, QLatin1Char(' '));
    for (int i = 0; i < len; ++i) {
        text[3 * i] = QLatin1Char(kDigits[data[i] >> 4]);
        text[3 * i + 1] = QLatin1Char(kDigits[data[i] & 0x0F]);
    }
    return text;
}
