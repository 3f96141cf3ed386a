#pragma once

// Frames between the neutral form and the kernel's CAN socket records. Kept apart from the
// adapter layer's records, which carry the same names.

#include "CanBusFrame.h"
#include "CoreExport.h"

#include <linux/can.h>

// Fills out and gives the number of bytes to write (CAN_MTU for a classic frame, CANFD_MTU
// for a CAN FD frame, padded to a CAN FD length), or 0 for a frame the bus cannot carry:
// more than 8 bytes classic or 64 FD, a remote CAN FD frame, an error report.
CORE_EXPORT int ToKernelFrame(const CanBusFrame& frame, canfd_frame* out);
// A frame read from the socket (nbytes as read); false for a short read or an error report.
CORE_EXPORT bool FromKernelFrame(const canfd_frame& in, int nbytes, CanBusFrame* out);
