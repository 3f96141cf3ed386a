#pragma once

// One frame as it travels on a CAN bus, apart from any adapter's record layout: the identifier
// word with the flags in its top bits (the convention of the adapters' records and of the
// kernel's CAN sockets alike), the data length and up to 64 data bytes.

#include "CoreExport.h"

#include <QString>

#include <cstdint>

constexpr uint32_t kCanEffFlag = 0x80000000u;  // extended (29-bit) identifier
constexpr uint32_t kCanRtrFlag = 0x40000000u;  // remote request
constexpr uint32_t kCanErrFlag = 0x20000000u;  // error report of the controller
constexpr uint32_t kCanSffMask = 0x000007FFu;
constexpr uint32_t kCanEffMask = 0x1FFFFFFFu;
constexpr int kCanMaxData = 8;
constexpr int kCanFdMaxData = 64;

enum CanFrameFlag : uint8_t {
    kCanFrameFd = 0x01,   // a CAN FD frame (up to 64 bytes)
    kCanFrameBrs = 0x02,  // CAN FD with bit-rate switch in the data phase
};

enum class CanFrameKind { Classic, Fd };

struct CanBusFrame
{
    uint32_t id = 0;
    uint8_t len = 0;
    uint8_t flags = 0;
    uint8_t data[kCanFdMaxData] = {};

    bool IsFd() const { return (flags & kCanFrameFd) != 0; }
    bool IsExtended() const { return (id & kCanEffFlag) != 0; }
    CanFrameKind Kind() const { return IsFd() ? CanFrameKind::Fd : CanFrameKind::Classic; }
    // The identifier without its flags: 11 bits, or 29 for an extended frame.
    uint32_t Identifier() const { return id & (IsExtended() ? kCanEffMask : kCanSffMask); }
};

// A classic data frame of up to 8 bytes (more are cut off), or a CAN FD frame of up to 64.
CORE_EXPORT CanBusFrame MakeCanFrame(uint32_t id, const void* data, int len);
CORE_EXPORT CanBusFrame MakeCanFdFrame(uint32_t id, const void* data, int len);

// The smallest length a CAN FD frame can carry that holds len bytes (0-8, 12, 16, 20, 24, 32,
// 48, 64); -1 for len < 0 or above 64.
CORE_EXPORT int CanFdPaddedLength(int len);

// Every byte as two upper-case hexadecimal digits, separated by blanks.
CORE_EXPORT QString CanHexText(const unsigned char* data, int len);
