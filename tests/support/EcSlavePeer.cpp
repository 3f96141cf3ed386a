/*
 * Answers EtherCAT frames on a descriptor from a thread of its own and gives the master the other
 * end as a link. For each opening EcSocketRig makes a socket pair: one end goes to a new
 * EcSlavePeer, whose loop reads a frame, has the simulated slave process it in the buffer and
 * sends that buffer back; the other end goes to an EcFdLink. The links of a rig share one journal,
 * which records what was sent and can park a chosen thread inside a link call until another thread
 * releases it.
 */
#include "EcSlavePeer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

namespace {

constexpr uint16_t kEtherCat = 0x88A4;

// The clock is that of the calling thread, so the serving thread takes the figure itself in Loop
// and stores it for readers on other threads.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// When the kernel took the frame off the wire, on the steady clock: a real slave handles a
// frame as it passes, so its sample is the one of that moment, however late this thread runs.
// -1 when the frame carries no time stamp.
int64_t WireTimeUs(msghdr& message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        // Copied out because the control data need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        timespec real{};
        timespec steady{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &steady);
        // The stamp is on the real-time clock, so only its age carries over to the steady one. A
        // steady time of 5,000,000,000 ns and an age of 300,000 ns give 4,999,700 us.
        const int64_t ageNs = (int64_t(real.tv_sec) - stamp.tv_sec) * 1000000000 + (real.tv_nsec - stamp.tv_nsec);
        const int64_t steadyNs = int64_t(steady.tv_sec) * 1000000000 + steady.tv_nsec;
        // A real-time clock set back since the stamp makes the age negative; taken as 0, it cannot
        // put the frame in the future.
        return (steadyNs - std::max<int64_t>(ageNs, 0)) / 1000;
    }
    return -1;
}

}  // namespace

EcSlavePeer::EcSlavePeer(SimulatedEcSlave& slave, int fd, bool packetSocket, int priority)
    : Slave(slave), Fd(fd), Packet(packetSocket)
{
    // Serving before the constructor returns: the master's first frame must not wait for a
    // thread that a loaded machine has not scheduled yet.
    std::promise<void> started;
    std::future<void> running = started.get_future();
    // The lambda refers to the promise on the constructor's stack, so the constructor may not
    // return before the promise is set.
    Worker.Start("ec-slave", [this, &started, priority] {
        if (priority > 0) {
            sched_param param{};
            param.sched_priority = priority;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused: serves normally
        }
        // Set after the priority was asked for, so the first frame is already served at that
        // priority where it was granted.
        started.set_value();
        Loop();
    });
    running.wait();
}

EcSlavePeer::~EcSlavePeer()
{
    // The thread ends before the descriptor is closed: Loop would otherwise poll a number the
    // system may have given to another file.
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
    // Index 0 means no such interface, yet bind would take it as any interface, so it has to be
    // refused here.
    if (address.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        *error = QStringLiteral("packet socket on %1: %2").arg(ifname, QString::fromLocal8Bit(strerror(errno)));
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof(one));  // without it: the time of reading
    return fd;
}

void EcSlavePeer::Loop()
{
    uint8_t frame[1600];
    while (!Worker.QuitRequested()) {
        pollfd fds[2] = {{Fd, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        // Without a wake descriptor only the first entry is polled, and the 200 ms limit bounds
        // how long a request to quit goes unseen. After EINTR revents is still 0, so the loop
        // simply starts over.
        if (poll(fds, Worker.WakeFd() >= 0 ? 2 : 1, 200) < 0 && errno != EINTR)
            break;
        if (Worker.QuitRequested())
            break;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            break;
        // A hang-up goes on to the read as well: frames still queued are answered first, then the
        // read returns 0 and ends the loop.
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        sockaddr_ll from{};
        int64_t wireUs = -1;
        ssize_t n = 0;
        if (Packet) {
            iovec part{frame, sizeof(frame)};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof(from);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            n = recvmsg(Fd, &message, 0);
            if (n > 0)
                wireUs = WireTimeUs(message);
        } else {
            n = recv(Fd, frame, sizeof(frame), 0);
        }
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break;  // the master's end closed
        }
        if (Packet && from.sll_pkttype == PACKET_OUTGOING)
            continue;  // our own answer seen going out
        if (Slave.Process(frame, int(n), wireUs)) {
            // MSG_NOSIGNAL turns a closed far end into an error instead of a SIGPIPE that would
            // end the test process. Only a frame sent whole counts as answered.
            if (send(Fd, frame, size_t(n), MSG_NOSIGNAL) == n)
                AnsweredFrames.fetch_add(1);
        }
        Cpu.store(ThreadCpuSeconds());
    }
    // Taken once more on the way out, so the time spent since the last processed frame is
    // included.
    Cpu.store(ThreadCpuSeconds());
}

// Only arms the hold; the thread stops when it next reaches Pause at that place. One hold is kept
// at a time.
void EcFdLink::Journal::HoldThread(std::thread::id thread, Hold where)
{
    std::lock_guard<std::mutex> guard(holdLock);
    heldThread = thread;
    holdAt = where;
}

void EcFdLink::Journal::Release()
{
    {
        std::lock_guard<std::mutex> guard(holdLock);
        holdAt = Hold::kNone;
        heldThread = std::thread::id();
    }
    holdChanged.notify_all();
}

// True only once the thread has really arrived in Pause, so a test can wait for this before it
// goes on.
bool EcFdLink::Journal::Holding()
{
    std::lock_guard<std::mutex> guard(holdLock);
    return holding;
}

// Returns at once unless both the place and the calling thread match. The wait gives up holdLock,
// which lets Release and Holding in, and the link calls this without the journal's other lock, so
// other threads can go on sending.
void EcFdLink::Journal::Pause(Hold where)
{
    std::unique_lock<std::mutex> guard(holdLock);
    if (holdAt != where || heldThread != std::this_thread::get_id())
        return;
    holding = true;
    holdChanged.wait(guard, [this, where] { return holdAt != where || heldThread != std::this_thread::get_id(); });
    holding = false;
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
    // Held before the frame is recorded or sent: while the thread is parked the frame is neither
    // in the journal nor on the socket.
    Log->Pause(Journal::Hold::kSend);
    // The first datagram's address (bytes 4-5 of it) is the AL status register.
    if (length >= 16 + 10 && (frame[20] | frame[21] << 8) == 0x0130)
        Log->Pause(Journal::Hold::kSendStateRequest);
    {
        std::lock_guard<std::mutex> lock(Log->lock);
        // Recorded before the send, so a frame that fails to go out is listed too. The command is
        // byte 16, behind 14 bytes of Ethernet header and 2 of EtherCAT header; a shorter frame is
        // listed with 0.
        Log->sent.push_back({std::this_thread::get_id(), length > 16 ? frame[16] : uint8_t(0)});
    }
    if (send(Fd, frame, size_t(length), MSG_NOSIGNAL) == length)
        return true;
    Error = QString::fromLocal8Bit(strerror(errno));
    return false;
}

int EcFdLink::Receive(uint8_t* buffer, int capacity, int timeoutUs)
{
    Log->Pause(Journal::Hold::kReceive);
    pollfd pfd{Fd, POLLIN, 0};
    // ppoll keeps the microseconds that poll would lose. 1,500,000 us become 1 s and 500,000,000
    // ns.
    const timespec wait{time_t(timeoutUs / 1000000), long(timeoutUs % 1000000) * 1000};
    const int ready = ppoll(&pfd, 1, &wait, nullptr);
    // 0 tells the caller that nothing came in time, -1 that the link failed.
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
            Peers.emplace_back(new EcSlavePeer(SlaveDevice, pair[1], false, PeerPriority.load()));
        }
        // The link owns its end of the pair but only points to the journal, so it must be
        // destroyed before the rig.
        return std::unique_ptr<EcLink>(new EcFdLink(pair[0], &Log));
    });
}

EcSocketRig::~EcSocketRig()
{
    // The opener captures this rig, so it is withdrawn first; a later opening would reach a
    // destroyed object.
    SetEcLinkOpener(nullptr);
    std::lock_guard<std::mutex> lock(PeerLock);
    Peers.clear();
}

std::vector<EcFdLink::Sent> EcSocketRig::SentFrames()
{
    std::lock_guard<std::mutex> lock(Log.lock);
    return Log.sent;
}
