/*
 * Puts a simulated device behind a loopback TCP socket, on a worker thread of its own. That thread
 * accepts one connection at a time, then alternates between sending what the device has due and
 * handing it what arrived, sleeping in poll until the next event. A pipe polled beside the sockets
 * ends that sleep when the server stops. The device gets times counted from the server's creation,
 * and a separate queue holds replies that are delayed or cut in pieces.
 */
#include "PeerDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

int ListenOnLoopback(uint16_t port, uint16_t* bound)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Lets a fixed port be bound again while connections of an earlier server still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // getsockname writes the real port back into addr, which is how port 0 turns into the one the
    // system picked. On failure *bound stays untouched.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

int64_t PeerSteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint16_t PeerCrc16(const unsigned char* data, int len)
{
    // Starts at all ones and works low bit first; a length of 0 returns 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

void ReplyOutbox::Add(const QByteArray& reply, int64_t nowMs, int chunk, int gapMs)
{
    // Starting no earlier than the last queued piece keeps the order. With chunk 4 and gap 10, ten
    // bytes added at 100 go out at 100, 110 and 120, and a reply added at 105 waits until 120.
    int64_t due = std::max(nowMs, LastDue);
    const int piece = chunk > 0 ? chunk : std::max(1, reply.size());
    for (int i = 0; i < reply.size(); i += piece) {
        Items.append({due, reply.mid(i, piece)});
        LastDue = due;
        due += gapMs;
    }
}

QByteArray ReplyOutbox::TakeDue(int64_t nowMs)
{
    QByteArray out;
    while (!Items.isEmpty() && Items.first().due <= nowMs)
        out += Items.takeFirst().bytes;
    return out;
}

int64_t ReplyOutbox::NextDue() const
{
    return Items.isEmpty() ? -1 : Items.first().due;
}

PeerThread::PeerThread()
{
    // Without a pipe both ends are -1: poll ignores a negative descriptor, and the loops notice
    // Quit when their poll times out.
    if (pipe(Pipe) != 0)
        Pipe[0] = Pipe[1] = -1;
}

PeerThread::~PeerThread()
{
    // The thread must have ended before the pipe it polls is closed.
    Stop();
    for (int fd : Pipe)
        if (fd >= 0)
            close(fd);
}

void RunAsDevice()
{
    // Per thread on Linux: the thread id stands for the process id.
    (void)!setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

void PeerThread::Start(const char* name, std::function<void()> body)
{
    Thread = std::thread([name, body] {
        // Linux takes at most 15 characters here, which "DeviceTcpServer" just fills.
        pthread_setname_np(pthread_self(), name);
        RunAsDevice();
        body();
    });
}

void PeerThread::Stop()
{
    // Set before the byte is written, so that the woken loop finds it. The loops leave the byte
    // unread, so later polls return at once too.
    Quit.store(true);
    if (Pipe[1] >= 0) {
        const char c = 1;
        (void)!write(Pipe[1], &c, 1);
    }
    if (Thread.joinable())
        Thread.join();
}

DeviceTcpServer::DeviceTcpServer(PeerDevice& device, uint16_t port) : Device(device), Origin(PeerSteadyMs())
{
    Listener = ListenOnLoopback(port, &PortNumber);
    if (Listener < 0)
        return;
    Worker.Start("DeviceTcpServer", [this] { Loop(); });
}

DeviceTcpServer::~DeviceTcpServer()
{
    Stop();
    if (Listener >= 0)
        close(Listener);
}

int64_t DeviceTcpServer::NowMs() const
{
    return PeerSteadyMs() - Origin;
}

void DeviceTcpServer::Stop()
{
    Worker.Stop();
}

void DeviceTcpServer::Kill()
{
    // Set before the wake-up, because Serve reads it to choose between a reset and an orderly
    // close.
    Killed.store(true);
    Stop();
}

void DeviceTcpServer::Loop()
{
    while (!Worker.QuitRequested()) {
        const int fd = AwaitConnection();
        if (fd < 0)
            return;
        Accepted.fetch_add(1);
        Open.store(true);
        Device.Connected(NowMs());
        const bool orderly = Serve(fd);
        if (!orderly) {
            // Reset, not close: the program sees the device vanish, not a goodbye.
            linger hard = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(fd);
        Open.store(false);
    }
}

int DeviceTcpServer::AwaitConnection()
{
    while (!Worker.QuitRequested()) {
        pollfd fds[2] = {{Listener, POLLIN, 0}, {Worker.WakeFd(), POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0 || fds[1].revents)
            continue;
        const int fd = accept(Listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        const int one = 1;
        // Sends small pieces at once instead of merging them while an acknowledgement is
        // outstanding.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
        return fd;
    }
    return -1;
}

// Serves one connection until the program closes it (true) or the server is told to stop or
// die (false).
bool DeviceTcpServer::Serve(int fd)
{
    QByteArray pending;
    char buffer[65536];
    while (!Worker.QuitRequested()) {
        const int64_t now = NowMs();
        // While the program does not read, output stays with the device once 64 KiB are waiting
        // here.
        if (pending.size() < 65536)
            pending += Device.TakeOutput(now);
        if (!pending.isEmpty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the process.
            const ssize_t n = send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                pending.remove(0, int(n));
                Written.fetch_add(uint64_t(n));
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return true;
            }
        }
        if (pending.isEmpty() && Device.Closing())
            return true;
        // An event 20 ms away gives 20, one 500 ms away 50, an overdue one 0; unsent bytes are
        // retried after 2 ms at the latest.
        int timeout = 50;
        const int64_t next = Device.NextEventMs(now);
        if (!pending.isEmpty())
            timeout = 2;
        else if (next >= 0)
            timeout = int(std::max<int64_t>(0, std::min<int64_t>(50, next - now)));
        pollfd fds[2] = {{fd, short(POLLIN | (pending.isEmpty() ? 0 : POLLOUT)), 0}, {Worker.WakeFd(), POLLIN, 0}};
        if (poll(fds, 2, timeout) <= 0)
            continue;
        // A plain Stop gives true, an orderly close; after Kill it is false and Loop resets the
        // connection.
        if (fds[1].revents)
            return !Killed.load();
        // A hang-up or error also goes through recv, whose result tells whether the connection is
        // over.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                Device.Receive(QByteArray(buffer, int(n)), NowMs());
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return !Killed.load();
}
