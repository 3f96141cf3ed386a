/*
 * Translates between SDO transfers and mailbox bytes, in both directions and without keeping
 * anything between calls. The builders share one routine that clears the mailbox and writes the
 * headers, then add the command byte and the data. A caller starts with an upload or download
 * request and continues with segments, supplying the mailbox counter, the alternating toggle bit
 * and its position in the data itself. ParseSdoReply sorts a received mailbox into one kind of
 * reply, whose data still lies in the caller's buffer.
 */
#include "EcMailbox.h"

#include "EcFrame.h"

#include <algorithm>
#include <cstring>

namespace ec {

namespace {

// Header of a mailbox of `length` service bytes, CoE SDO request.
bool StartRequest(uint8_t* out, int mailboxSize, uint8_t counter, int length)
{
    // length counts from the CoE header on. A refusal leaves out untouched.
    if (mailboxSize < kMailboxHeaderBytes + length || length > 0xFFFF)
        return false;
    std::memset(out, 0, size_t(mailboxSize));
    // For a 10-byte service with counter 5 the mailbox header reads 0A 00 00 00 00 53, and the CoE
    // header after it 00 20.
    PutU16(out, uint16_t(length));
    // Address 0 (the master), channel 0, lowest priority.
    out[5] = uint8_t(kMailboxTypeCoe | ((counter & 0x07) << 4));
    PutU16(out + 6, uint16_t(kCoeSdoRequest << 12));
    return true;
}

void PutMultiplexer(uint8_t* out, uint16_t index, uint8_t subindex)
{
    PutU16(out + 9, index);
    out[11] = subindex;
}

}  // namespace

int BuildSdoUploadRequest(uint8_t* out, int mailboxSize, uint8_t counter, uint16_t index, uint8_t subindex,
                          bool completeAccess)
{
    if (!StartRequest(out, mailboxSize, counter, kSdoServiceBytes))
        return 0;
    out[8] = uint8_t(0x40 | (completeAccess ? 0x10 : 0));  // initiate upload
    PutMultiplexer(out, index, subindex);
    return kMailboxHeaderBytes + kSdoServiceBytes;
}

// Names no object: the slave goes on with the upload in progress, and toggle tells a new request
// from a repeated one.
int BuildSdoUploadSegmentRequest(uint8_t* out, int mailboxSize, uint8_t counter, bool toggle)
{
    if (!StartRequest(out, mailboxSize, counter, kSdoServiceBytes))
        return 0;
    out[8] = uint8_t(0x60 | (toggle ? 0x10 : 0));  // upload segment
    return kMailboxHeaderBytes + kSdoServiceBytes;
}

// Sizes 1 to 4 travel inside the request. Others announce the full size and bring as much as fits:
// with a 128-byte mailbox and 300 bytes, *taken is 112, and segments of 119 and 69 bytes must
// follow. Size 0 takes the second way too and carries nothing.
int BuildSdoDownloadRequest(uint8_t* out, int mailboxSize, uint8_t counter, uint16_t index, uint8_t subindex,
                            bool completeAccess, const uint8_t* data, uint32_t size, int* taken)
{
    *taken = 0;
    const uint8_t access = completeAccess ? 0x10 : 0;
    if (size >= 1 && size <= 4) {
        // Two data bytes give the command 0x23 | (2 << 2) = 0x2B.
        if (!StartRequest(out, mailboxSize, counter, kSdoServiceBytes))
            return 0;
        // Expedited with size indicated; n counts the unused data bytes.
        out[8] = uint8_t(0x23 | access | ((4 - size) << 2));
        PutMultiplexer(out, index, subindex);
        std::memcpy(out + 12, data, size);
        *taken = int(size);
        return kMailboxHeaderBytes + kSdoServiceBytes;
    }
    // Negative for a mailbox below 16 bytes; this must be caught before the unsigned cast below,
    // which would turn it into a huge limit.
    const int capacity = SdoNormalCapacity(mailboxSize);
    if (capacity < 0)
        return 0;
    const int carried = int(std::min<uint32_t>(size, uint32_t(capacity)));
    if (!StartRequest(out, mailboxSize, counter, kSdoServiceBytes + carried))
        return 0;
    out[8] = uint8_t(0x21 | access);  // normal transfer, size indicated
    PutMultiplexer(out, index, subindex);
    PutU32(out + 12, size);
    if (carried > 0)
        std::memcpy(out + 16, data, size_t(carried));
    *taken = carried;
    return kMailboxHeaderBytes + kSdoServiceBytes + carried;
}

int BuildSdoDownloadSegment(uint8_t* out, int mailboxSize, uint8_t counter, bool toggle, const uint8_t* data,
                            int remaining, int* taken)
{
    *taken = 0;
    const int capacity = SdoSegmentCapacity(mailboxSize);
    if (capacity < kSdoMinSegmentData || remaining < 0)
        return 0;
    const int carried = std::min(remaining, capacity);
    // A segment has at least 7 data bytes on the wire. With 3 bytes left the length is still 10,
    // the command gives 7 - 3 = 4 as unused and sets the last flag: 0x09 with toggle false.
    const int length = 3 + std::max(carried, kSdoMinSegmentData);
    if (!StartRequest(out, mailboxSize, counter, length))
        return 0;
    uint8_t command = toggle ? 0x10 : 0x00;  // download segment
    if (carried < kSdoMinSegmentData)
        command |= uint8_t((kSdoMinSegmentData - carried) << 1);
    if (carried == remaining)
        command |= 0x01;  // no more segments
    out[8] = command;
    if (carried > 0)
        std::memcpy(out + 9, data, size_t(carried));
    *taken = carried;
    return kMailboxHeaderBytes + length;
}

// The kind stays kInvalid on each early return that does not set it. data points into mailbox, so
// a reply must be used before the buffer is filled again.
SdoReply ParseSdoReply(const uint8_t* mailbox, int length)
{
    SdoReply reply;
    if (length < kMailboxHeaderBytes)
        return reply;
    const int serviceLength = GetU16(mailbox);
    // The length comes from the slave. It may be smaller than the buffer, which is read whole, but
    // not larger.
    if (kMailboxHeaderBytes + serviceLength > length)
        return reply;
    reply.mailboxType = mailbox[5] & 0x0F;
    if (reply.mailboxType != kMailboxTypeCoe || serviceLength < 2) {
        reply.kind = SdoReply::kNotSdo;
        return reply;
    }
    reply.coeService = uint16_t(GetU16(mailbox + 6) >> 12);
    // Aborts can come as an SDO request service as well, so both are accepted.
    if (reply.coeService != kCoeSdoResponse && reply.coeService != kCoeSdoRequest) {
        reply.kind = SdoReply::kNotSdo;
        return reply;
    }
    if (serviceLength < 3)
        return reply;
    const uint8_t command = mailbox[8];
    const int specifier = command >> 5;
    // These two carry no index, so they are handled before the fields below are read.
    if (specifier == 0 || specifier == 1) {
        // Segment services: the command byte, then the data.
        reply.toggle = (command & 0x10) != 0;
        if (specifier == 1) {
            reply.kind = SdoReply::kDownloadSegmentAck;
            return reply;
        }
        if (serviceLength < 3 + kSdoMinSegmentData)
            return reply;
        int dataLength = serviceLength - 3;
        // Only a 7-byte data field can have unused bytes: command 0x09 gives 4 unused, so 3 bytes
        // count.
        if (dataLength == kSdoMinSegmentData)
            dataLength -= (command >> 1) & 0x07;  // unused bytes of a minimum-size segment
        reply.kind = SdoReply::kUploadSegment;
        reply.last = (command & 0x01) != 0;
        reply.data = mailbox + 9;
        reply.dataLength = dataLength;
        return reply;
    }
    if (serviceLength < kSdoServiceBytes)
        return reply;
    reply.index = GetU16(mailbox + 9);
    reply.subindex = mailbox[11];
    switch (specifier) {
    case 2:
        // Bit 1 marks an expedited reply, bit 0 that its size is given: 0x4B has 2 unused bytes,
        // so 2 count; without bit 0 all 4 do.
        if (command & 0x02) {
            reply.kind = SdoReply::kUploadExpedited;
            reply.dataLength = (command & 0x01) ? 4 - ((command >> 2) & 0x03) : 4;
            reply.size = uint32_t(reply.dataLength);
            reply.data = mailbox + 12;
        } else {
            reply.kind = SdoReply::kUploadNormal;
            reply.size = GetU32(mailbox + 12);
            reply.data = mailbox + 16;
            reply.dataLength = serviceLength - kSdoServiceBytes;
        }
        return reply;
    case 3:
        reply.kind = SdoReply::kDownloadAck;
        return reply;
    case 4:
        reply.kind = SdoReply::kAbort;
        reply.abortCode = GetU32(mailbox + 12);
        return reply;
    default:
        return reply;
    }
}

// Never null, so AbortReason can test the first character.
const char* SdoAbortText(uint32_t code)
{
    switch (code) {
    case 0x05030000: return "toggle bit not changed";
    case 0x05040000: return "SDO protocol timed out";
    case 0x05040001: return "command specifier not valid or unknown";
    case 0x05040005: return "out of memory";
    case 0x06010000: return "unsupported access to an object";
    case 0x06010001: return "attempt to read a write-only object";
    case 0x06010002: return "attempt to write a read-only object";
    case 0x06020000: return "object does not exist in the object dictionary";
    case 0x06040041: return "object cannot be mapped to the PDO";
    case 0x06060000: return "access failed due to a hardware error";
    case 0x06070010: return "data type does not match, length of service parameter does not match";
    case 0x06070012: return "data type does not match, length of service parameter too high";
    case 0x06070013: return "data type does not match, length of service parameter too low";
    case 0x06090011: return "sub-index does not exist";
    case 0x06090030: return "value range of parameter exceeded";
    case 0x08000000: return "general error";
    case 0x08000020: return "data cannot be transferred or stored to the application";
    case 0x08000021: return "data cannot be transferred because of local control";
    case 0x08000022: return "data cannot be transferred because of the present device state";
    default: return "";
    }
}

}  // namespace ec
