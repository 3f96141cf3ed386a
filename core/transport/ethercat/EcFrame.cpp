/*
 * Writes and reads EtherCAT frames: an Ethernet header, an EtherCAT header with payload length and
 * type, then datagrams that each hold a header, data and a working counter. BuildFrame checks the
 * sizes before it writes a byte, and ParseFrame walks the same layout with a bounds check per
 * datagram. Parsed datagrams point into the frame buffer, so that buffer must outlive their use.
 */
#include "EcFrame.h"

#include <cstring>

namespace ec {

namespace {

constexpr uint16_t kTypeCommands = 1;
// The length takes the low 11 bits, up to 2047, in both the frame header and a datagram's length
// word; the bits above hold the type or the flags.
constexpr uint16_t kLengthMask = 0x07FF;
constexpr uint16_t kCirculatedBit = 0x4000;
constexpr uint16_t kMoreBit = 0x8000;

}  // namespace

int BuildFrame(uint8_t* out, const uint8_t sourceMac[6], const Datagram* datagrams, int count)
{
    if (count < 1 || count > kMaxDatagrams)
        return 0;
    int payload = 0;
    for (int i = 0; i < count; ++i) {
        if (datagrams[i].length < 0 || datagrams[i].length > kMaxDatagramData)
            return 0;
        payload += kDatagramHeaderBytes + datagrams[i].length + kWkcBytes;
    }
    if (kEthHeaderBytes + kEcHeaderBytes + payload > kMaxFrameBytes)
        return 0;

    std::memset(out, 0xFF, 6);  // broadcast: every slave on the segment takes the frame
    std::memcpy(out + 6, sourceMac, 6);
    out[12] = uint8_t(kEtherType >> 8);
    out[13] = uint8_t(kEtherType & 0xFF);
    // Length and type share one word: a payload of 14 bytes gives 0x100E.
    PutU16(out + kEthHeaderBytes, uint16_t((payload & kLengthMask) | (kTypeCommands << 12)));

    uint8_t* p = out + kEthHeaderBytes + kEcHeaderBytes;
    for (int i = 0; i < count; ++i) {
        const Datagram& d = datagrams[i];
        p[0] = d.command;
        p[1] = d.index;
        PutU16(p + 2, d.adp);
        PutU16(p + 4, d.ado);
        uint16_t word = uint16_t(d.length) & kLengthMask;
        if (d.circulated)
            word |= kCirculatedBit;
        // Set on all but the last datagram; ParseFrame stops at the first one without it.
        if (i + 1 < count)
            word |= kMoreBit;
        PutU16(p + 6, word);
        PutU16(p + 8, d.irq);
        if (d.length > 0) {
            if (d.data)
                std::memcpy(p + kDatagramHeaderBytes, d.data, size_t(d.length));
            else
                std::memset(p + kDatagramHeaderBytes, 0, size_t(d.length));
        }
        PutU16(p + kDatagramHeaderBytes + d.length, d.wkc);
        p += kDatagramHeaderBytes + d.length + kWkcBytes;
    }
    int length = int(p - out);
    // The zero padding is not counted in the header's payload length, so ParseFrame passes over
    // it.
    if (length < kMinFrameBytes) {
        std::memset(p, 0, size_t(kMinFrameBytes - length));
        length = kMinFrameBytes;
    }
    return length;
}

int ParseFrame(const uint8_t* frame, int length, Datagram* out, int maxCount)
{
    if (length < kEthHeaderBytes + kEcHeaderBytes || frame[12] != uint8_t(kEtherType >> 8)
        || frame[13] != uint8_t(kEtherType & 0xFF))
        return -1;
    const uint16_t header = GetU16(frame + kEthHeaderBytes);
    if ((header >> 12) != kTypeCommands)
        return -1;
    const int payload = header & kLengthMask;
    const uint8_t* p = frame + kEthHeaderBytes + kEcHeaderBytes;
    const uint8_t* end = p + payload;
    if (end > frame + length)
        return -1;
    int count = 0;
    // With more datagrams in the frame than maxCount, the first maxCount are returned without an
    // error.
    while (count < maxCount) {
        // The length word may be read only once a whole header fits; the second test then adds the
        // data length.
        if (end - p < kDatagramHeaderBytes + kWkcBytes)
            return -1;
        const uint16_t word = GetU16(p + 6);
        const int dataLength = word & kLengthMask;
        if (end - p < kDatagramHeaderBytes + dataLength + kWkcBytes)
            return -1;
        Datagram& d = out[count++];
        d.command = p[0];
        d.index = p[1];
        d.adp = GetU16(p + 2);
        d.ado = GetU16(p + 4);
        d.length = dataLength;
        d.circulated = (word & kCirculatedBit) != 0;
        d.irq = GetU16(p + 8);
        d.data = p + kDatagramHeaderBytes;
        d.wkc = GetU16(p + kDatagramHeaderBytes + dataLength);
        p += kDatagramHeaderBytes + dataLength + kWkcBytes;
        if (!(word & kMoreBit))
            break;
    }
    return count;
}

}  // namespace ec
