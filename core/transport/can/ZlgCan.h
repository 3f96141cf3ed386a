#pragma once

// The CAN adapter library the CAN links call: the zlgcan calls and records they use, under
// their names, in a namespace of ours so they never meet the kernel's records of the same
// name. Behind the calls sits the installed back-end (CanBackend.h): the kernel's CAN sockets,
// or a simulated bus.
//
// Results the links rely on: a non-zero device handle and a non-null channel handle mean
// open and initialised; the other calls return 1 on success (Transmit and Receive the number
// of frames). A handle that is not open (never was, or closed) fails the call. A failed call
// leaves its reason in CanLastFailure().

#include "CoreExport.h"

#include <cstdint>

namespace zlgcan {

using BYTE = uint8_t;
using UINT = uint32_t;
using UINT64 = uint64_t;

struct ZcanDevice;
struct ZcanChannel;
using DEVICE_HANDLE = ZcanDevice*;
using CHANNEL_HANDLE = ZcanChannel*;
constexpr DEVICE_HANDLE INVALID_DEVICE_HANDLE = nullptr;
constexpr CHANNEL_HANDLE INVALID_CHANNEL_HANDLE = nullptr;

constexpr UINT TYPE_CAN = 0;
constexpr UINT TYPE_CANFD = 1;

// can_id: the identifier, with the extended-frame flag in bit 31, the remote flag in bit 30 and
// the error flag in bit 29 (kCanEffFlag, kCanRtrFlag, kCanErrFlag of CanBusFrame.h).
struct can_frame
{
    UINT can_id;
    BYTE can_dlc;  // data length, 0 to 8
    BYTE pad;
    BYTE res0;
    BYTE res1;
    BYTE data[8];
};

constexpr BYTE ZCANFD_BRS = 0x01;  // canfd_frame flags: bit-rate switch

struct canfd_frame
{
    UINT can_id;
    BYTE len;  // data length, 0 to 64 (a CAN FD length)
    BYTE flags;
    BYTE res0;
    BYTE res1;
    BYTE data[64];
};

struct ZCAN_Transmit_Data
{
    can_frame frame;
    UINT transmit_type;  // 0 normal
};

struct ZCAN_TransmitFD_Data
{
    canfd_frame frame;
    UINT transmit_type;
};

struct tagZCAN_Receive_Data
{
    can_frame frame;
    UINT64 timestamp;  // microseconds of the link's clock
};
using ZCAN_Receive_Data = tagZCAN_Receive_Data;

struct tagZCAN_ReceiveFD_Data
{
    canfd_frame frame;
    UINT64 timestamp;
};
using ZCAN_ReceiveFD_Data = tagZCAN_ReceiveFD_Data;

struct ZCAN_CHANNEL_INIT_CONFIG
{
    UINT can_type;  // TYPE_CAN or TYPE_CANFD
    union {
        struct
        {
            UINT acc_code;
            UINT acc_mask;
            UINT reserved;
            BYTE filter;
            BYTE timing0;
            BYTE timing1;
            BYTE mode;
        } can;
        struct
        {
            UINT acc_code;
            UINT acc_mask;
            UINT abit_timing;
            UINT dbit_timing;
            UINT brp;
            BYTE filter;
            BYTE mode;
            uint16_t pad;
            UINT reserved;
        } canfd;
    };
};

CORE_EXPORT DEVICE_HANDLE ZCAN_OpenDevice(UINT device_type, UINT device_index, UINT reserved);
CORE_EXPORT UINT ZCAN_CloseDevice(DEVICE_HANDLE device_handle);
CORE_EXPORT UINT ZCAN_SetValue(DEVICE_HANDLE device_handle, const char* path, const char* value);
CORE_EXPORT CHANNEL_HANDLE ZCAN_InitCAN(DEVICE_HANDLE device_handle, UINT can_index,
                                        ZCAN_CHANNEL_INIT_CONFIG* config);
CORE_EXPORT UINT ZCAN_SetAbitBaud(CHANNEL_HANDLE channel_handle, UINT can_index, UINT abitbaud);
CORE_EXPORT UINT ZCAN_SetDbitBaud(CHANNEL_HANDLE channel_handle, UINT can_index, UINT dbitbaud);
CORE_EXPORT UINT ZCAN_SetResistanceEnable(CHANNEL_HANDLE channel_handle, UINT can_index, UINT enable);
CORE_EXPORT UINT ZCAN_ClearFilter(CHANNEL_HANDLE channel_handle);
CORE_EXPORT UINT ZCAN_AckFilter(CHANNEL_HANDLE channel_handle);
CORE_EXPORT UINT ZCAN_StartCAN(CHANNEL_HANDLE channel_handle);
CORE_EXPORT UINT ZCAN_ResetCAN(CHANNEL_HANDLE channel_handle);
CORE_EXPORT UINT ZCAN_ClearBuffer(DEVICE_HANDLE device_handle);
// type 0: classic frames waiting, 1: CAN FD frames waiting.
CORE_EXPORT UINT ZCAN_GetReceiveNum(CHANNEL_HANDLE channel_handle, BYTE type);
CORE_EXPORT UINT ZCAN_Transmit(CHANNEL_HANDLE channel_handle, ZCAN_Transmit_Data* data, UINT len);
CORE_EXPORT UINT ZCAN_TransmitFD(CHANNEL_HANDLE channel_handle, ZCAN_TransmitFD_Data* data, UINT len);
// Waits up to wait_time ms while no frame is there (a negative wait: no wait).
CORE_EXPORT UINT ZCAN_Receive(CHANNEL_HANDLE channel_handle, ZCAN_Receive_Data* data, UINT len, int wait_time);
CORE_EXPORT UINT ZCAN_ReceiveFD(CHANNEL_HANDLE channel_handle, ZCAN_ReceiveFD_Data* data, UINT len,
                                int wait_time);

}  // namespace zlgcan
