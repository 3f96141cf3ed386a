#pragma once

// CoE (CANopen over EtherCAT) SDO services in the slave's mailbox: building the requests the
// master writes into the output mailbox and reading the replies from the input mailbox. No
// I/O and no state.
//
// Mailbox: length of what follows the header (2), address (2), channel/priority (1),
//          type (bits 0-3, 3 = CoE) and counter (bits 4-6) (1); CoE header (2: service in
//          bits 12-15, 2 = SDO request, 3 = SDO response); SDO command (1), index (2),
//          sub-index (1), data or complete size (4), further data of a normal transfer.
//          Segments carry the command byte and then their data.

#include "CoreExport.h"

#include <cstdint>

namespace ec {

constexpr int kMailboxHeaderBytes = 6;
constexpr uint8_t kMailboxTypeCoe = 3;
constexpr uint16_t kCoeEmergency = 1;
constexpr uint16_t kCoeSdoRequest = 2;
constexpr uint16_t kCoeSdoResponse = 3;
// Mailbox length of an initiate or abort service: CoE header, command, index, sub-index, data.
constexpr int kSdoServiceBytes = 10;
constexpr int kSdoMinSegmentData = 7;

// Data a normal (non-expedited) initiate request or reply carries in a mailbox of this size.
inline int SdoNormalCapacity(int mailboxSize) { return mailboxSize - kMailboxHeaderBytes - kSdoServiceBytes; }
// Data one segment carries in a mailbox of this size.
inline int SdoSegmentCapacity(int mailboxSize) { return mailboxSize - kMailboxHeaderBytes - 3; }

// Each builder fills the whole mailbox (mailboxSize bytes, zero-padded: the slave takes a
// mailbox when its last byte is written) and returns the bytes that carry the service, or 0
// when the mailbox is too small.
CORE_EXPORT int BuildSdoUploadRequest(uint8_t* out, int mailboxSize, uint8_t counter, uint16_t index, uint8_t subindex,
                                      bool completeAccess);
CORE_EXPORT int BuildSdoUploadSegmentRequest(uint8_t* out, int mailboxSize, uint8_t counter, bool toggle);
// Expedited when size is 1 to 4, else a normal transfer carrying the first bytes; *taken is
// set to the data bytes the request carries.
CORE_EXPORT int BuildSdoDownloadRequest(uint8_t* out, int mailboxSize, uint8_t counter, uint16_t index,
                                        uint8_t subindex, bool completeAccess, const uint8_t* data, uint32_t size,
                                        int* taken);
// One download segment of the remaining bytes (at most what the mailbox carries); the last
// flag is set when it carries all of them.
CORE_EXPORT int BuildSdoDownloadSegment(uint8_t* out, int mailboxSize, uint8_t counter, bool toggle,
                                        const uint8_t* data, int remaining, int* taken);

struct CORE_EXPORT SdoReply
{
    enum Kind {
        kInvalid,             // too short or inconsistent
        kNotSdo,              // another mailbox protocol, a CoE emergency or another CoE service
        kUploadExpedited,     // data holds 1 to 4 bytes
        kUploadNormal,        // size is the complete size; data holds the first part
        kUploadSegment,       // data holds the segment; last marks the final one
        kDownloadAck,
        kDownloadSegmentAck,
        kAbort,               // abortCode says why
    };
    Kind kind = kInvalid;
    uint8_t mailboxType = 0;
    uint16_t coeService = 0;
    uint16_t index = 0;
    uint8_t subindex = 0;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    int dataLength = 0;
    bool toggle = false;
    bool last = false;
    uint32_t abortCode = 0;
};

CORE_EXPORT SdoReply ParseSdoReply(const uint8_t* mailbox, int length);

// The usual meaning of an SDO abort code, or an empty text.
CORE_EXPORT const char* SdoAbortText(uint32_t code);

}  // namespace ec
