#pragma once

// The back-end over the Linux kernel's CAN sockets (SocketCAN: PF_CAN, SOCK_RAW, CAN_RAW, with
// CAN_RAW_FD_FRAMES on a CAN FD channel). Adapter index n is the network interface "can<n>";
// the device type plays no part. Bit rates belong to the interface and are set by the system
// (ip link), so the calls that set them only log that the interface's own rate applies.

#include "CanBackend.h"
#include "CoreExport.h"

#include <QString>

#include <memory>

// "can0", "can1", ... for adapter index 0, 1, ...
CORE_EXPORT QString SocketCanInterfaceName(int deviceIndex);
// The interface's index for binding, or 0 with the reason set: no such interface, or one that
// is not a CAN interface.
CORE_EXPORT unsigned int ResolveCanInterface(const QString& name);
// Null with the reason set when the kernel offers no CAN sockets or has no such interface.
CORE_EXPORT std::unique_ptr<CanAdapter> OpenSocketCanAdapter(int deviceType, int deviceIndex);
