/*
 * Runs a loopback server on one worker thread: Loop accepts a connection, Serve works it to its
 * end, and only then is the next one accepted. Received bytes collect in the last entry of Seen;
 * on each pass Answer judges from them whether a log reply or an upgrade verdict is called for and
 * queues it in Outbox, and Serve sends what has fallen due. Other threads set the script and the
 * logs and read the records under the same mutex, which is not held while a socket is polled, read
 * or written.
 */
#include "SimulatedRosHost.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr uint32_t kGetLog = 258;
constexpr int kIdleVerdictMs = 1000;

// The host's own CRC-32 (reflected 0xEDB88320, no final inversion), bit by bit.
uint32_t HostCrc32(const unsigned char* data, int len)
{
    // Starting from 0 and not from all ones, leading zero bytes leave the value at 0.
    uint32_t crc = 0;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Low byte first: 02 01 00 00 gives 258. The caller makes sure that four bytes exist from `at`.
uint32_t Word(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + at;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// False when the program has gone (or the host is told to stop).
bool SendAll(int fd, const QByteArray& bytes, const PeerThread& worker)
{
    int done = 0;
    while (done < bytes.size() && !worker.QuitRequested()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE could end the whole process.
        const ssize_t n = send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += int(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // The socket's buffer is full. The wait is kept to 50 ms so that a quit request is
            // noticed soon.
            pollfd fds[1] = {{fd, POLLOUT, 0}};
            poll(fds, 1, 50);
        } else {
            return false;
        }
    }
    // A quit request also leads here, perhaps with bytes unsent; Serve then leaves its loop and
    // records the close as the host's.
    return true;
}

}  // namespace

SimulatedRosHost::SimulatedRosHost(uint16_t port)
{
    Listener = ListenOnLoopback(port, &PortNumber);
    if (Listener < 0)
        return;
    // Started last, because Loop uses Listener without the lock.
    Worker.Start("SimRosHost", [this] { Loop(); });
}

SimulatedRosHost::~SimulatedRosHost()
{
    // The worker stops before the listener is closed, since AwaitConnection polls and accepts on
    // that descriptor.
    Worker.Stop();
    if (Listener >= 0)
        close(Listener);
}

void SimulatedRosHost::SetScript(const RosHostScript& script)
{
    // A new script also applies to the connection being served, as long as it has not been
    // answered.
    std::lock_guard<std::mutex> lock(Mutex);
    Script = script;
}

void SimulatedRosHost::SetLog(uint32_t dateNumber, const QByteArray& log)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Logs[dateNumber] = log;
}

QList<RosHostConnection> SimulatedRosHost::Connections() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen;
}

int SimulatedRosHost::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Seen.size();
}

int SimulatedRosHost::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Open;
}

bool SimulatedRosHost::RequestValid(const QByteArray& request)
{
    if (request.size() < 16)
        return false;
    return Word(request, 0) == HostCrc32(reinterpret_cast<const unsigned char*>(request.constData()) + 4, 12);
}

void SimulatedRosHost::Loop()
{
    while (!Worker.QuitRequested()) {
        const int fd = AwaitConnection();
        if (fd < 0)
            return;
        Serve(fd);
    }
}

int SimulatedRosHost::AwaitConnection()
{
    while (!Worker.QuitRequested()) {
        pollfd fds[2] = {{Listener, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        // A timeout, a poll error and a wake-up all go back to the quit check; -1 is returned only
        // after a quit request.
        if (poll(fds, 2, 100) <= 0 || fds[1].revents)
            continue;
        const int fd = accept(Listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        const int one = 1;
        // Without this, small pieces of a chunked reply could be held back and merged by TCP.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        return fd;
    }
    return -1;
}

// Takes over the descriptor and closes it whichever way the loop ends.
void SimulatedRosHost::Serve(int fd)
{
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // This entry stays Seen.last() until Serve returns, as connections are served one at a
        // time.
        Seen.append(RosHostConnection());
        ++Open;
        Outbox.Clear();
        Answered = false;
        CloseWhenSent = false;
        LastInputMs = PeerSteadyMs();
    }
    bool byProgram = false;
    char buffer[65536];
    while (!Worker.QuitRequested()) {
        const int64_t now = PeerSteadyMs();
        QByteArray out;
        bool closeNow = false;
        int timeout = 20;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Answer(now);
            out = Outbox.TakeDue(now);
            // A scripted close waits until the outbox has nothing left, so a late or chunked reply
            // still goes out in full.
            closeNow = CloseWhenSent && Outbox.NextDue() < 0;
            // A piece due in 5 ms shortens the wait to 5, an overdue one to 0; otherwise the loop
            // turns every 20 ms.
            if (Outbox.NextDue() >= 0)
                timeout = int(std::max<int64_t>(0, std::min<int64_t>(20, Outbox.NextDue() - now)));
        }
        if (!out.isEmpty() && !SendAll(fd, out, Worker)) {
            byProgram = true;
            break;
        }
        if (closeNow)
            break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) <= 0)
            continue;
        if (fds[1].revents)
            break;
        // Hang-up and error also go through recv, so bytes that arrived before the close are still
        // recorded.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(Mutex);
                Seen.last().received += QByteArray(buffer, int(n));
                LastInputMs = PeerSteadyMs();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                byProgram = true;
                break;
            }
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(Mutex);
    --Open;
    Seen.last().closedByProgram = byProgram;
    Seen.last().closedByHost = !byProgram;
}

// Runs with Mutex held, on every pass of Serve. Answered makes it act once per connection.
void SimulatedRosHost::Answer(int64_t nowMs)
{
    if (Answered)
        return;
    const QByteArray& received = Seen.last().received;
    // Below 16 bytes a request cannot be told from an upgrade file, so even a closeAfter of 5
    // takes effect on an upgrade only at 16.
    if (received.size() < 16)
        return;
    const RosHostScript& s = Script;
    const int64_t due = nowMs + (s.behaviour == RosHostBehaviour::Late ? s.delayMs : 0);
    if (RequestValid(received) && Word(received, 4) == kGetLog) {
        Answered = true;
        if (s.behaviour == RosHostBehaviour::Silent)
            return;
        if (s.behaviour == RosHostBehaviour::CloseEarly && s.closeAfter < 0) {
            CloseWhenSent = true;  // gone before its head
            return;
        }
        const uint32_t date = Word(received, 8);
        int status = Logs.contains(date) ? 0 : 1;
        if (s.behaviour == RosHostBehaviour::WrongStatus)
            status = s.status;
        const QByteArray log = status == 0 ? Logs.value(date) : QByteArray();
        // The head is the status and the log's length in 24 bits, low byte first: 70000 bytes give
        // 70 11 01.
        QByteArray head(4, '\0');
        head[0] = char(status);
        head[1] = char(log.size() & 0xFF);
        head[2] = char((log.size() >> 8) & 0xFF);
        head[3] = char((log.size() >> 16) & 0xFF);
        QByteArray body = log + QByteArray(s.extraLogBytes, '+');
        if (s.behaviour == RosHostBehaviour::CloseEarly) {
            // The head keeps announcing the whole log: for 100 bytes and closeAfter 10 it says
            // 100, and 14 bytes leave in all.
            body = log.left(s.closeAfter);
            CloseWhenSent = true;
        }
        Outbox.Add(head + body, due, s.chunk, s.gapMs);
        return;
    }
    // An upgrade file: its first 16 bytes came in place of a request.
    if (s.behaviour == RosHostBehaviour::CloseEarly) {
        if (received.size() >= s.closeAfter) {
            Answered = true;
            CloseWhenSent = true;
        }
        return;
    }
    // With answerAfter at 0 the verdict waits until nothing has arrived for kIdleVerdictMs,
    // counted from the last recv.
    const bool enough = s.answerAfter > 0 ? received.size() >= s.answerAfter : nowMs - LastInputMs >= kIdleVerdictMs;
    if (!enough)
        return;
    Answered = true;
    if (s.behaviour == RosHostBehaviour::Silent)
        return;
    QByteArray verdict(1, char(s.behaviour == RosHostBehaviour::WrongStatus ? s.status : 0));
    verdict += s.verdictTail;
    Outbox.Add(verdict, due);
}
