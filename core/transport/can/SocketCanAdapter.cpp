/*
 * Carries frames between the neutral CanBusFrame form and a raw Linux CAN socket. Opening creates
 * the socket, resolves the interface index and hands both to an adapter that owns the descriptor
 * from then on. InitChannel has to bind the socket before frames are read, and Start has to find
 * the interface up before Transmit sends. Reads empty the socket into queues sorted by frame kind,
 * so a wait for one kind also collects frames of the other.
 */
#include "SocketCanAdapter.h"

#include "SocketCanFrames.h"

#include <QDebug>
#include <QFile>

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kArphrdCan = 280;  // the link type of a CAN network interface
constexpr int kSendWaitMs = 100;

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

class SocketCanAdapter : public CanAdapter
{
public:
    SocketCanAdapter(QString name, int fd, unsigned int ifindex) : InterfaceName(std::move(name)), Fd(fd), IfIndex(ifindex) {}
    ~SocketCanAdapter() override { ::close(Fd); }

    QString Name() const override { return InterfaceName; }

    bool InitChannel(int channel, const CanChannelSettings& settings) override
    {
        if (!OnlyChannel(channel))
            return false;
        const int fdFrames = settings.fd ? 1 : 0;
        // Set on each InitChannel, also to turn the option off again, while the binding is made
        // only once. A failure counts only when FD was asked for, since a classic channel works
        // without the option.
        if (::setsockopt(Fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &fdFrames, sizeof fdFrames) != 0 && settings.fd) {
            SetCanLastFailure(QStringLiteral("%1 takes no CAN FD frames: %2").arg(InterfaceName, ErrnoText(errno)));
            return false;
        }
        if (!settings.fd) {
            qDebug() << "[CAN]" << InterfaceName << "bus timing" << settings.timing0 << settings.timing1
                     << "not applied: the interface's own bit rate applies (set it with ip link)";
        }
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = static_cast<int>(IfIndex);
        if (!Bound && ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            SetCanLastFailure(QStringLiteral("cannot bind to %1: %2").arg(InterfaceName, ErrnoText(errno)));
            return false;
        }
        Bound = true;
        return true;
    }

    bool SetBitRate(int channel, CanBitPhase phase, uint32_t bitsPerSecond) override
    {
        if (!OnlyChannel(channel))
            return false;
        qDebug() << "[CAN]" << InterfaceName << (phase == CanBitPhase::Data ? "data" : "arbitration") << "bit rate"
                 << bitsPerSecond << "not applied: the interface's own bit rate applies (set it with ip link)";
        return true;
    }

    // Checks that the interface is up and opens the way for Transmit; it does not bring the
    // interface up itself.
    bool Start(int channel) override
    {
        if (!OnlyChannel(channel))
            return false;
        ifreq request{};
        // The zeroed request and the limit of IFNAMSIZ - 1 leave the last byte zero, so the name
        // is terminated at any length.
        std::strncpy(request.ifr_name, InterfaceName.toLocal8Bit().constData(), IFNAMSIZ - 1);
        if (::ioctl(Fd, SIOCGIFFLAGS, &request) != 0) {
            SetCanLastFailure(QStringLiteral("cannot read the state of %1: %2").arg(InterfaceName, ErrnoText(errno)));
            return false;
        }
        if (!(request.ifr_flags & IFF_UP)) {
            SetCanLastFailure(QStringLiteral("%1 is down: bring it up with ip link set %1 up type can bitrate <rate>")
                                  .arg(InterfaceName));
            return false;
        }
        Started = true;
        return true;
    }

    // Shuts Transmit until the next Start and drops what has arrived. The socket stays bound, so
    // no new InitChannel is needed.
    bool Reset(int channel) override
    {
        if (!OnlyChannel(channel))
            return false;
        Started = false;
        ClearReceived();
        return true;
    }

    // Sends in order and returns how many leading frames went out: if frame 2 of 5 (counted from
    // 0) fails, the result is 2 and frames 3 and 4 are not tried.
    int Transmit(int channel, const CanBusFrame* frames, int count) override
    {
        if (!OnlyChannel(channel))
            return 0;
        if (!Started) {
            SetCanLastFailure(QStringLiteral("%1 is not started").arg(InterfaceName));
            return 0;
        }
        for (int i = 0; i < count; ++i) {
            canfd_frame out;
            const int bytes = ToKernelFrame(frames[i], &out);
            if (bytes == 0) {
                SetCanLastFailure(QStringLiteral("the frame cannot travel on %1").arg(InterfaceName));
                return i;
            }
            pollfd p{Fd, POLLOUT, 0};
            if (::poll(&p, 1, kSendWaitMs) <= 0) {
                SetCanLastFailure(QStringLiteral("%1 takes no more frames (its send queue is full)").arg(InterfaceName));
                return i;
            }
            // The kernel tells the two kinds apart by the size written, 16 bytes for classic and
            // 72 for FD, so the whole record goes in one write.
            if (::write(Fd, &out, static_cast<size_t>(bytes)) != bytes) {
                SetCanLastFailure(QStringLiteral("cannot send on %1: %2").arg(InterfaceName, ErrnoText(errno)));
                return i;
            }
        }
        return count;
    }

    int Receive(int channel, CanFrameKind kind, CanBusFrame* out, int max, int waitMs) override
    {
        if (!OnlyChannel(channel) || max <= 0)
            return 0;
        ReadAvailable();
        // The deadline is fixed once, so frames of the other kind cannot stretch the wait: with
        // 100 ms and such a frame after 60, the next poll gets 40.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (Queues.Count(kind) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Leaving at zero or below also keeps a negative timeout from poll, which would wait
            // without end.
            if (left.count() <= 0)
                break;
            pollfd p{Fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            ReadAvailable();
        }
        return Queues.Take(kind, out, max);
    }

    int PendingFrames(int channel, CanFrameKind kind) override
    {
        if (!OnlyChannel(channel))
            return 0;
        ReadAvailable();
        return Queues.Count(kind);
    }

    void ClearReceived() override
    {
        // Drains the socket first; otherwise frames still in the kernel would turn up after the
        // clear.
        ReadAvailable();
        Queues.Clear();
    }

private:
    bool OnlyChannel(int channel)
    {
        if (channel == 0)
            return true;
        SetCanLastFailure(QStringLiteral("%1 has one channel, not channel %2").arg(InterfaceName).arg(channel));
        return false;
    }

    // Moves whatever the socket holds into the queues, without waiting.
    void ReadAvailable()
    {
        if (!Bound)
            return;
        for (;;) {
            canfd_frame in;
            // One recv yields one frame, and its size tells FromKernelFrame the kind. The loop
            // ends when the socket is empty or fails.
            const ssize_t n = ::recv(Fd, &in, sizeof in, MSG_DONTWAIT);
            if (n <= 0)
                return;
            CanBusFrame frame;
            if (FromKernelFrame(in, static_cast<int>(n), &frame))
                Queues.Push(frame);
        }
    }

    QString InterfaceName;
    int Fd;
    unsigned int IfIndex;
    bool Bound = false;
    bool Started = false;
    CanRxQueues Queues;
};

}  // namespace

int ToKernelFrame(const CanBusFrame& frame, canfd_frame* out)
{
    if (!out || (frame.id & CAN_ERR_FLAG))
        return 0;
    std::memset(out, 0, sizeof *out);
    const bool extended = frame.IsExtended();
    // The masks keep 29 or 11 identifier bits and drop the flags, so the extended flag is put back
    // here and the remote flag further down for classic frames.
    out->can_id = extended ? (CAN_EFF_FLAG | (frame.id & CAN_EFF_MASK)) : (frame.id & CAN_SFF_MASK);
    if (frame.IsFd()) {
        const int padded = CanFdPaddedLength(frame.len);
        if (padded < 0 || (frame.id & CAN_RTR_FLAG))
            return 0;
        out->len = static_cast<__u8>(padded);
        out->flags = (frame.flags & kCanFrameBrs) ? CANFD_BRS : 0;
        // Only the real bytes are copied; the earlier memset supplies the padding, so 10 bytes
        // travel as 12 with two zeros.
        std::memcpy(out->data, frame.data, frame.len);
        return CANFD_MTU;
    }
    if (frame.len > CAN_MAX_DLEN)
        return 0;
    if (frame.id & CAN_RTR_FLAG)
        out->can_id |= CAN_RTR_FLAG;
    out->len = frame.len;
    std::memcpy(out->data, frame.data, frame.len);
    return CAN_MTU;
}

bool FromKernelFrame(const canfd_frame& in, int nbytes, CanBusFrame* out)
{
    if (!out || (in.can_id & CAN_ERR_FLAG))
        return false;
    CanBusFrame frame;
    if (nbytes == CAN_MTU) {
        // The clamp limits the length field to what a classic frame can hold, so bytes outside the
        // received record are not copied.
        frame = MakeCanFrame(in.can_id, in.data, std::min<int>(in.len, CAN_MAX_DLEN));
    } else if (nbytes == CANFD_MTU) {
        frame = MakeCanFdFrame(in.can_id, in.data, std::min<int>(in.len, CANFD_MAX_DLEN));
        if (in.flags & CANFD_BRS)
            frame.flags |= kCanFrameBrs;
    } else {
        return false;
    }
    const canid_t raw = in.can_id;
    // Rebuilds the id from the raw value, so it holds just the 11 or 29 identifier bits plus the
    // extended and remote flags, whichever kind arrived.
    frame.id = ((raw & CAN_EFF_FLAG) ? (CAN_EFF_FLAG | (raw & CAN_EFF_MASK)) : (raw & CAN_SFF_MASK)) | (raw & CAN_RTR_FLAG);
    *out = frame;
    return true;
}

QString SocketCanInterfaceName(int deviceIndex)
{
    return QStringLiteral("can%1").arg(deviceIndex);
}

unsigned int ResolveCanInterface(const QString& name)
{
    const unsigned int index = name.isEmpty() || name.size() >= IFNAMSIZ ? 0 : ::if_nametoindex(name.toLocal8Bit().constData());
    if (index == 0) {
        SetCanLastFailure(QStringLiteral("no CAN interface %1").arg(name));
        return 0;
    }
    QFile type(QStringLiteral("/sys/class/net/%1/type").arg(name));
    // If the type file cannot be opened, the index alone decides and the interface is accepted.
    if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed().toInt() != kArphrdCan) {
        SetCanLastFailure(QStringLiteral("%1 is not a CAN interface").arg(name));
        return 0;
    }
    return index;
}

std::unique_ptr<CanAdapter> OpenSocketCanAdapter(int, int deviceIndex)
{
    if (deviceIndex < 0) {
        SetCanLastFailure(QStringLiteral("no CAN adapter index %1").arg(deviceIndex));
        return nullptr;
    }
    const QString name = SocketCanInterfaceName(deviceIndex);
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == ESOCKTNOSUPPORT)
            SetCanLastFailure(QStringLiteral("the kernel offers no CAN sockets (%1)").arg(ErrnoText(error)));
        else
            SetCanLastFailure(QStringLiteral("cannot open a CAN socket: %1").arg(ErrnoText(error)));
        return nullptr;
    }
    const unsigned int ifindex = ResolveCanInterface(name);
    // No adapter owns the descriptor yet, so it has to be closed here.
    if (ifindex == 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketCanAdapter>(name, fd, ifindex);
}
