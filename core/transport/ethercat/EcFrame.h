#pragma once

// EtherCAT frames on raw Ethernet (EtherType 0x88A4): building a frame of datagrams and
// parsing one back. No I/O and no state: the master and the tests use the same byte layout.
//
// Frame:    destination MAC (6), source MAC (6), EtherType 88 A4, EtherCAT header (2,
//           little-endian: bits 0-10 length of the datagrams, bits 12-15 type 1), datagrams,
//           zero padding up to the 60-byte Ethernet minimum.
// Datagram: command (1), index (1), address (4: position or station address and register
//           offset, or a 32-bit logical address), length word (2: bits 0-10 data length,
//           bit 14 circulated, bit 15 another datagram follows), interrupt (2), data,
//           working counter (2).

#include "CoreExport.h"

#include <cstdint>

namespace ec {

constexpr uint16_t kEtherType = 0x88A4;
constexpr int kEthHeaderBytes = 14;
constexpr int kEcHeaderBytes = 2;
constexpr int kDatagramHeaderBytes = 10;
constexpr int kWkcBytes = 2;
constexpr int kMinFrameBytes = 60;     // Ethernet minimum without the frame check sequence
constexpr int kMaxFrameBytes = 1514;   // Ethernet maximum without the frame check sequence
constexpr int kMaxDatagramData = kMaxFrameBytes - kEthHeaderBytes - kEcHeaderBytes - kDatagramHeaderBytes - kWkcBytes;
constexpr int kMaxDatagrams = 16;

enum Command : uint8_t {
    kNop = 0,
    kAprd = 1,   // auto-increment (position) read
    kApwr = 2,   // auto-increment write
    kAprw = 3,
    kFprd = 4,   // configured station address read
    kFpwr = 5,   // configured station address write
    kFprw = 6,
    kBrd = 7,    // broadcast read
    kBwr = 8,    // broadcast write
    kBrw = 9,
    kLrd = 10,   // logical read
    kLwr = 11,   // logical write
    kLrw = 12,   // logical read-write
    kArmw = 13,
    kFrmw = 14,
};

// One datagram to build, or one parsed back (data then points into the frame).
struct CORE_EXPORT Datagram
{
    uint8_t command = kNop;
    uint8_t index = 0;
    uint16_t adp = 0;          // position, station address; low half of a logical address
    uint16_t ado = 0;          // register offset; high half of a logical address
    uint16_t irq = 0;
    const uint8_t* data = nullptr;  // null when building: zeros are sent
    int length = 0;
    uint16_t wkc = 0;
    bool circulated = false;

    uint32_t LogicalAddress() const { return uint32_t(adp) | (uint32_t(ado) << 16); }
    void SetLogicalAddress(uint32_t address)
    {
        adp = uint16_t(address & 0xFFFF);
        ado = uint16_t(address >> 16);
    }
};

// Writes the frame into out (at least kMaxFrameBytes). Returns its length (padded to 60), or
// 0 when the datagrams do not fit one frame or count is outside 1..kMaxDatagrams.
CORE_EXPORT int BuildFrame(uint8_t* out, const uint8_t sourceMac[6], const Datagram* datagrams, int count);

// Reads the datagrams of a frame. Returns how many were read (at most maxCount), or -1 when
// the frame is not an EtherCAT command frame or a datagram runs past its end.
CORE_EXPORT int ParseFrame(const uint8_t* frame, int length, Datagram* out, int maxCount);

// Offset of the first datagram's data in a frame built by BuildFrame.
constexpr int kFirstDataOffset = kEthHeaderBytes + kEcHeaderBytes + kDatagramHeaderBytes;

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace ec
