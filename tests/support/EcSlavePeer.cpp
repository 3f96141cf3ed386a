#include "EcSlavePeer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

namespace {

constexpr uint16_t kEtherCat = 0x88A4;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

EcSlavePeer::EcSlavePeer(SimulatedEcSlave& slave, int fd, bool packetSocket) : Slave(slave), Fd(fd), Packet(packetSocket)
{
    // Serving before the constructor returns: the master's first frame must not wait for a
    // thread that a loaded machine has not scheduled yet.
    std::promise<void> started;
    std::future<void> running = started.get_future();
    Worker.Start("ec-slave", [this, &started] {
        started.set_value();
        Loop();
    });
    running.wait();
}

EcSlavePeer::~EcSlavePeer()
{
    Stop();
    if (Fd >= 0)
        close(Fd);
}

void EcSlavePeer::Stop()
{
    Worker.Stop();
}

int EcSlavePeer::OpenPacketSocket(const QString& ifname, QString* error)
{
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(kEtherCat));
    if (fd < 0) {
        *error = QStringLiteral("packet socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(kEtherCat);
    address.sll_ifindex = int(if_nametoindex(ifname.toLocal8Bit().constData()));
    if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = QStringLiteral("packet socket on %1: %2").arg(ifname, QString::fromLocal8Bit(strerror(errno)));
        close(fd);
        return -1;
    }
    return fd;
}

void EcSlavePeer::Loop()
{
    uint8_t frame[1600];
    while (!Worker.QuitRequested()) {
        pollfd fds[2] = {{Fd, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        if (poll(fds, Worker.WakeFd() >= 0 ? 2 : 1, 200) < 0 && errno != EINTR)
            break;
        if (Worker.QuitRequested())
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            break;
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        sockaddr_ll from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = Packet ? recvfrom(Fd, frame, sizeof(frame), 0, reinterpret_cast<sockaddr*>(&from), &fromLength)
                                 : recv(Fd, frame, sizeof(frame), 0);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break;  // the master's end closed
        }
        if (Packet && from.sll_pkttype == PACKET_OUTGOING)
            continue;  // our own answer seen going out
        if (Slave.Process(frame, int(n))) {
            if (send(Fd, frame, size_t(n), MSG_NOSIGNAL) == n)
                AnsweredFrames.fetch_add(1);
        }
        Cpu.store(ThreadCpuSeconds());
    }
    Cpu.store(ThreadCpuSeconds());
}

EcFdLink::EcFdLink(int fd, Journal* journal) : Fd(fd), Log(journal)
{
    Log->opened.fetch_add(1);
}

EcFdLink::~EcFdLink()
{
    close(Fd);
    Log->closed.fetch_add(1);
}

bool EcFdLink::Send(const uint8_t* frame, int length)
{
    {
        std::lock_guard<std::mutex> lock(Log->lock);
        Log->sent.push_back({std::this_thread::get_id(), length > 16 ? frame[16] : uint8_t(0)});
    }
    if (send(Fd, frame, size_t(length), MSG_NOSIGNAL) == length)
        return true;
    Error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

int EcFdLink::Receive(uint8_t* buffer, int capacity, int timeoutUs)
{
    pollfd pfd{Fd, POLLIN, 0};
    const timespec wait{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000};
    const int ready = ppoll(&pfd, 1, &wait, nullptr);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    const ssize_t n = recv(Fd, buffer, size_t(capacity), MSG_DONTWAIT);
    if (n < 0)
        return errno == EAGAIN ? 0 : -1;
    if (n == 0) {
        Error = QStringLiteral("the slave's end closed");
        return -1;
    }
    return int(n);
}

EcSocketRig::EcSocketRig(const SimEcProfile& profile, const SimProfile& sensor) : SlaveDevice(profile, sensor)
{
    SetEcLinkOpener([this](const QString& ifname, QString* error) -> std::unique_ptr<EcLink> {
        if (ifname != QLatin1String(kAdapter)) {
            *error = QStringLiteral("cannot open network adapter %1: no such adapter").arg(ifname);
            return nullptr;
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) {
            *error = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(PeerLock);
            Peers.emplace_back(new EcSlavePeer(SlaveDevice, pair[1], false));
        }
        return std::unique_ptr<EcLink>(new EcFdLink(pair[0], &Log));
    });
}

EcSocketRig::~EcSocketRig()
{
    SetEcLinkOpener(nullptr);
    std::lock_guard<std::mutex> lock(PeerLock);
    Peers.clear();
}

std::vector<EcFdLink::Sent> EcSocketRig::SentFrames()
{
    std::lock_guard<std::mutex> lock(Log.lock);
    return Log.sent;
}
