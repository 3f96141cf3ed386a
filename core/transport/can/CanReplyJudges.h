#pragma once

// Judges of the replies a CAN or CAN FD upgrade reads, on raw reply bytes (no SLIP undone):
// the boot loader's echo of a command and the finish reply.

#include "CoreExport.h"

// The pair C0 c anywhere, or a reply that begins c c.
CORE_EXPORT bool FindCanEcho(const char* reply, int len, unsigned char c);
// C0 c s in a row anywhere (a reply that ends C0 c s C0 holds it too).
CORE_EXPORT bool FindCanEchoStatus(const char* reply, int len, unsigned char c, unsigned char s);
// C0 F4 01 or C0 F4 00 in a row anywhere: the device confirmed the end of an upgrade.
CORE_EXPORT bool IsFinishReply(const char* reply, int len);
