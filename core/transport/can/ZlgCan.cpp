/*
 * Puts the zlgcan calls on top of a CanAdapter from the installed back-end. ZCAN_OpenDevice enters
 * the device in one process-wide registry, ZCAN_InitCAN adds a channel to it, and the other calls
 * look their handle up there first. Handles are raw addresses used as keys and are dereferenced
 * only once found. The registry's mutex covers lookups and changes, while adapter calls run
 * outside it on a shared reference, so a long wait on one channel does not block other lookups.
 * Frames pass through two templates that convert records in batches.
 */
#include "ZlgCan.h"

#include "CanBackend.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

namespace zlgcan {

// Its address is the channel handle. The device's channels map owns it, and index is the number
// the adapter calls take.
struct ZcanChannel
{
    ZcanDevice* device = nullptr;
    int index = 0;
};

struct ZcanDevice
{
    std::unique_ptr<CanAdapter> adapter;
    std::map<int, std::unique_ptr<ZcanChannel>> channels;
};

}  // namespace zlgcan

using namespace zlgcan;

namespace {

// Open devices and their channels. A call takes its own reference to the device, so closing
// it elsewhere cannot pull the adapter from under a call that is running.
struct Registry
{
    QMutex lock;
    std::unordered_map<ZcanDevice*, std::shared_ptr<ZcanDevice>> devices;
    // Each device named here has to be in devices as well, because FindChannel reads it with at(),
    // which throws on a missing key.
    std::unordered_map<ZcanChannel*, ZcanDevice*> channels;
};

Registry& Handles()
{
    static Registry registry;
    return registry;
}

std::shared_ptr<ZcanDevice> FindDevice(DEVICE_HANDLE handle)
{
    Registry& r = Handles();
    QMutexLocker locker(&r.lock);
    const auto it = r.devices.find(handle);
    if (it == r.devices.end()) {
        SetCanLastFailure(QStringLiteral("the CAN adapter is not open"));
        return nullptr;
    }
    return it->second;
}

// What a call needs after the lock is released: the device kept alive and the index copied out of
// the channel. Test it before Adapter(), which dereferences device.
struct ChannelRef
{
    std::shared_ptr<ZcanDevice> device;
    int index = -1;
    explicit operator bool() const { return device != nullptr; }
    CanAdapter& Adapter() const { return *device->adapter; }
};

ChannelRef FindChannel(CHANNEL_HANDLE handle)
{
    Registry& r = Handles();
    QMutexLocker locker(&r.lock);
    const auto it = r.channels.find(handle);
    if (it == r.channels.end()) {
        SetCanLastFailure(QStringLiteral("the CAN channel is not open"));
        return {};
    }
    ChannelRef ref;
    ref.device = r.devices.at(it->second);
    // Read under the lock: an entry still in the map means ZCAN_CloseDevice has not dropped the
    // channel's owner.
    ref.index = handle->index;
    return ref;
}

UINT64 NowMicroseconds()
{
    using namespace std::chrono;
    return static_cast<UINT64>(duration_cast<microseconds>(CanLinkClock().Now().time_since_epoch()).count());
}

// Size of the frame arrays on the stack. Sending loops over it, so 150 records go as 64, 64 and
// 22, while one receive call stops at 64.
constexpr int kBatch = 64;

// Turns the records into frames and hands them to the adapter in batches; ends at the first
// record that is no frame (toFrame gives the reason) or the first frame the adapter refuses.
template <typename Record, typename ToFrame>
UINT TransmitRecords(CHANNEL_HANDLE handle, Record* data, UINT len, ToFrame toFrame)
{
    const ChannelRef ref = FindChannel(handle);
    if (!ref || !data)
        return 0;
    UINT sent = 0;
    CanBusFrame frames[kBatch];
    while (sent < len) {
        const int n = static_cast<int>(std::min<UINT>(len - sent, kBatch));
        int ready = 0;
        // Conversion stops at the first bad record, but those before it are still sent: if record
        // 10 of 64 (counted from 0) is bad, ready is 10 and the call returns 10 once the adapter
        // takes them.
        while (ready < n && toFrame(data[sent + static_cast<UINT>(ready)].frame, &frames[ready]))
            ++ready;
        const int taken = ready > 0 ? ref.Adapter().Transmit(ref.index, frames, ready) : 0;
        sent += static_cast<UINT>(std::max(0, taken));
        // Covers a bad record as well as a refused frame. Stopping here keeps the result equal to
        // the number of leading records sent, so the caller knows where to resume.
        if (taken < n)
            break;
    }
    return sent;
}

// Up to len frames of the kind into the records (at most one batch a call), stamped with the
// time they were handed out.
template <typename Record, typename FromFrame>
UINT ReceiveRecords(CHANNEL_HANDLE handle, CanFrameKind kind, Record* data, UINT len, int waitMs, FromFrame fromFrame)
{
    const ChannelRef ref = FindChannel(handle);
    if (!ref || !data || len == 0)
        return 0;
    CanBusFrame frames[kBatch];
    const int n = ref.Adapter().Receive(ref.index, kind, frames, static_cast<int>(std::min<UINT>(len, kBatch)),
                                        std::max(0, waitMs));
    const UINT64 stamp = n > 0 ? NowMicroseconds() : 0;
    for (int i = 0; i < n; ++i) {
        // Clears the reserved fields and the data bytes past the frame's length, which fromFrame
        // does not write.
        std::memset(&data[i].frame, 0, sizeof data[i].frame);
        fromFrame(frames[i], &data[i].frame);
        data[i].timestamp = stamp;
    }
    return static_cast<UINT>(std::max(0, n));
}

}  // namespace

namespace zlgcan {

DEVICE_HANDLE ZCAN_OpenDevice(UINT device_type, UINT device_index, UINT)
{
    // Opened before the lock is taken, so a slow open does not hold up calls on other devices.
    std::unique_ptr<CanAdapter> adapter = OpenCanAdapter(static_cast<int>(device_type), static_cast<int>(device_index));
    if (!adapter)
        return INVALID_DEVICE_HANDLE;
    auto device = std::make_shared<ZcanDevice>();
    device->adapter = std::move(adapter);
    Registry& r = Handles();
    QMutexLocker locker(&r.lock);
    r.devices.emplace(device.get(), device);
    return device.get();
}

UINT ZCAN_CloseDevice(DEVICE_HANDLE device_handle)
{
    // Declared outside the locked block, so if this is the last reference the adapter is closed
    // after the lock is released.
    std::shared_ptr<ZcanDevice> device;
    {
        Registry& r = Handles();
        QMutexLocker locker(&r.lock);
        const auto it = r.devices.find(device_handle);
        if (it == r.devices.end()) {
            SetCanLastFailure(QStringLiteral("the CAN adapter is not open"));
            return 0;
        }
        device = it->second;
        // The channel entries go together with the device under one lock; a leftover entry would
        // lead FindChannel to a device that is gone.
        for (const auto& channel : device->channels)
            r.channels.erase(channel.second.get());
        r.devices.erase(it);
    }
    return 1;  // the adapter closes with the last reference
}

UINT ZCAN_SetValue(DEVICE_HANDLE device_handle, const char* path, const char* value)
{
    const std::shared_ptr<ZcanDevice> device = FindDevice(device_handle);
    if (!device || !path || !value)
        return 0;
    return device->adapter->SetValue(QString::fromUtf8(path), QString::fromUtf8(value)) ? 1 : 0;
}

CHANNEL_HANDLE ZCAN_InitCAN(DEVICE_HANDLE device_handle, UINT can_index, ZCAN_CHANNEL_INIT_CONFIG* config)
{
    const std::shared_ptr<ZcanDevice> device = FindDevice(device_handle);
    if (!device)
        return INVALID_CHANNEL_HANDLE;
    if (!config) {
        SetCanLastFailure(QStringLiteral("no channel settings given"));
        return INVALID_CHANNEL_HANDLE;
    }
    CanChannelSettings settings;
    // Any can_type other than TYPE_CANFD is taken as classic. Only the matching union member is
    // read, and settings that belong to the other kind keep their defaults.
    settings.fd = config->can_type == TYPE_CANFD;
    if (settings.fd) {
        settings.accCode = config->canfd.acc_code;
        settings.accMask = config->canfd.acc_mask;
        settings.filter = config->canfd.filter;
        settings.mode = config->canfd.mode;
        settings.abitTiming = config->canfd.abit_timing;
        settings.dbitTiming = config->canfd.dbit_timing;
    } else {
        settings.accCode = config->can.acc_code;
        settings.accMask = config->can.acc_mask;
        settings.filter = config->can.filter;
        settings.mode = config->can.mode;
        settings.timing0 = config->can.timing0;
        settings.timing1 = config->can.timing1;
    }
    const int index = static_cast<int>(can_index);
    if (!device->adapter->InitChannel(index, settings))
        return INVALID_CHANNEL_HANDLE;
    Registry& r = Handles();
    QMutexLocker locker(&r.lock);
    // InitChannel ran without the lock, so another thread may have closed the device meanwhile.
    // Registering a channel then would leave an entry with no device behind it.
    if (r.devices.find(device.get()) == r.devices.end()) {
        SetCanLastFailure(QStringLiteral("the CAN adapter was closed"));
        return INVALID_CHANNEL_HANDLE;
    }
    // A second init of the same index finds the slot filled and returns the same handle, now with
    // the new settings applied.
    std::unique_ptr<ZcanChannel>& channel = device->channels[index];
    if (!channel) {
        channel = std::make_unique<ZcanChannel>();
        channel->device = device.get();
        channel->index = index;
        r.channels.emplace(channel.get(), device.get());
    }
    return channel.get();
}

// The index comes from the handle; the can_index argument is ignored, here and in the two calls
// that follow.
UINT ZCAN_SetAbitBaud(CHANNEL_HANDLE channel_handle, UINT, UINT abitbaud)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().SetBitRate(ref.index, CanBitPhase::Arbitration, abitbaud) ? 1 : 0;
}

UINT ZCAN_SetDbitBaud(CHANNEL_HANDLE channel_handle, UINT, UINT dbitbaud)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().SetBitRate(ref.index, CanBitPhase::Data, dbitbaud) ? 1 : 0;
}

UINT ZCAN_SetResistanceEnable(CHANNEL_HANDLE channel_handle, UINT, UINT enable)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().SetTermination(ref.index, enable != 0) ? 1 : 0;
}

UINT ZCAN_ClearFilter(CHANNEL_HANDLE channel_handle)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().ClearFilter(ref.index) ? 1 : 0;
}

UINT ZCAN_AckFilter(CHANNEL_HANDLE channel_handle)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().AckFilter(ref.index) ? 1 : 0;
}

UINT ZCAN_StartCAN(CHANNEL_HANDLE channel_handle)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().Start(ref.index) ? 1 : 0;
}

UINT ZCAN_ResetCAN(CHANNEL_HANDLE channel_handle)
{
    const ChannelRef ref = FindChannel(channel_handle);
    return ref && ref.Adapter().Reset(ref.index) ? 1 : 0;
}

UINT ZCAN_ClearBuffer(DEVICE_HANDLE device_handle)
{
    const std::shared_ptr<ZcanDevice> device = FindDevice(device_handle);
    if (!device)
        return 0;
    device->adapter->ClearReceived();
    return 1;
}

UINT ZCAN_GetReceiveNum(CHANNEL_HANDLE channel_handle, BYTE type)
{
    const ChannelRef ref = FindChannel(channel_handle);
    if (!ref)
        return 0;
    // A type other than 1 counts as classic.
    const int n = ref.Adapter().PendingFrames(ref.index, type == 1 ? CanFrameKind::Fd : CanFrameKind::Classic);
    return n > 0 ? static_cast<UINT>(n) : 0;
}

UINT ZCAN_Transmit(CHANNEL_HANDLE channel_handle, ZCAN_Transmit_Data* data, UINT len)
{
    return TransmitRecords(channel_handle, data, len, [](const can_frame& f, CanBusFrame* frame) {
        // Checked before the copy, since the record's data array holds 8 bytes.
        if (f.can_dlc > 8) {
            SetCanLastFailure(QStringLiteral("a classic CAN frame carries at most 8 bytes, not %1").arg(f.can_dlc));
            return false;
        }
        *frame = MakeCanFrame(f.can_id, f.data, f.can_dlc);
        return true;
    });
}

UINT ZCAN_TransmitFD(CHANNEL_HANDLE channel_handle, ZCAN_TransmitFD_Data* data, UINT len)
{
    return TransmitRecords(channel_handle, data, len, [](const canfd_frame& f, CanBusFrame* frame) {
        const int padded = CanFdPaddedLength(f.len);
        if (padded < 0) {
            SetCanLastFailure(QStringLiteral("a CAN FD frame carries at most 64 bytes, not %1").arg(f.len));
            return false;
        }
        // A length between the CAN FD steps goes out padded with zeros to the next step.
        *frame = MakeCanFdFrame(f.can_id, f.data, f.len);
        // The real length goes to MakeCanFdFrame and the padded one is set afterwards, so 10 data
        // bytes leave with a length of 12.
        frame->len = static_cast<uint8_t>(padded);
        if (f.flags & ZCANFD_BRS)
            frame->flags |= kCanFrameBrs;
        return true;
    });
}

UINT ZCAN_Receive(CHANNEL_HANDLE channel_handle, ZCAN_Receive_Data* data, UINT len, int wait_time)
{
    return ReceiveRecords(channel_handle, CanFrameKind::Classic, data, len, wait_time,
                          [](const CanBusFrame& frame, can_frame* f) {
                              f->can_id = frame.id;
                              // The copy below uses this clamped length, so it stays within the
                              // 8-byte array.
                              f->can_dlc = static_cast<BYTE>(std::min<int>(frame.len, 8));
                              std::memcpy(f->data, frame.data, f->can_dlc);
                          });
}

UINT ZCAN_ReceiveFD(CHANNEL_HANDLE channel_handle, ZCAN_ReceiveFD_Data* data, UINT len, int wait_time)
{
    return ReceiveRecords(channel_handle, CanFrameKind::Fd, data, len, wait_time,
                          [](const CanBusFrame& frame, canfd_frame* f) {
                              f->can_id = frame.id;
                              f->len = static_cast<BYTE>(std::min<int>(frame.len, 64));
                              // Of the flags, only the bit-rate switch is carried over.
                              f->flags = (frame.flags & kCanFrameBrs) ? ZCANFD_BRS : 0;
                              std::memcpy(f->data, frame.data, f->len);
                          });
}

}  // namespace zlgcan
