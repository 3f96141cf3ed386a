/*
 * Runs a simulated sensor behind a real file descriptor, so a program can talk to it over an
 * operating-system link. A subclass constructor opens its descriptor and calls Serve, whose thread
 * obtains the fd from AwaitConnection and stays in Loop, carrying bytes between the fd and the
 * device. Stop ends that thread through the Quit flag and a byte in WakePipe, then joins it. A
 * subclass has to stop the thread before it closes descriptors or loses its own part of the
 * object, because the thread calls its virtual methods.
 */
#include "SimPeer.h"

#include "PeerDevice.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// send with MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A pseudo-terminal is no socket,
// so send fails there with ENOTSOCK and plain write takes over; that path relies on SetNonBlocking
// for not blocking.
ssize_t WriteSome(int fd, const char* data, size_t len)
{
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK)
        n = write(fd, data, len);
    return n;
}

}  // namespace

SimPeer::SimPeer(SimulatedSensor& sensor) : Device(sensor), Origin(SteadyMs())
{
    // Without a pipe both ends are -1, which poll ignores. Stop is then noticed through Quit at
    // the next pass, after a poll of at most 50 ms.
    if (pipe(WakePipe) != 0)
        WakePipe[0] = WakePipe[1] = -1;
}

SimPeer::~SimPeer()
{
    Stop();
    if (WakePipe[0] >= 0)
        close(WakePipe[0]);
    if (WakePipe[1] >= 0)
        close(WakePipe[1]);
}

int64_t SimPeer::NowMs() const
{
    return SteadyMs() - Origin;
}

void SimPeer::Serve(int fd)
{
    // Set before the thread starts, since the default AwaitConnection reads it there.
    ServeFd = fd;
    Thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "SimPeer");
        RunAsDevice();
        Loop();
        Done.store(true);
    });
}

void SimPeer::Stop()
{
    // The flag goes up before the byte is written, so a woken thread finds it set. A second call
    // is harmless to the thread: after the join it is no longer joinable.
    Quit.store(true);
    if (WakePipe[1] >= 0) {
        const char c = 1;
        (void)!write(WakePipe[1], &c, 1);
    }
    if (Thread.joinable())
        Thread.join();
}

void SimPeer::Loop()
{
    const int fd = AwaitConnection();
    if (fd < 0)
        return;
    SetNonBlocking(fd);
    QByteArray pending;
    static thread_local char buffer[65536];
    while (!Quit.load()) {
        timespec cpu;
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0)
            Cpu.store(double(cpu.tv_sec) + double(cpu.tv_nsec) * 1e-9);
        int64_t now = NowMs();
        // Output is fetched only while less than 64 KiB waits, so a program that stops reading
        // cannot make pending grow without end.
        if (pending.size() < 65536)
            pending += Device.TakeOutput(now);
        if (!pending.isEmpty()) {
            const ssize_t n = WriteSome(fd, pending.constData(), size_t(pending.size()));
            if (n > 0) {
                // A write may take only part of the data; the rest stays at the front for the next
                // pass.
                pending.remove(0, int(n));
                Written.fetch_add(uint64_t(n));
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                pending.clear();  // the other end has gone; keep serving input until told to stop
            }
        }
        if (pending.isEmpty() && Device.Gone()) {
            DeviceGone(fd);  // after its last bytes
            break;
        }
        // Sleeps until the device's next event, at most 50 ms. An event 12 ms ahead gives 12, one
        // 400 ms ahead gives 50, an overdue one 0. Unsent bytes shorten the wait to 5 ms.
        int timeout = 50;
        const int64_t next = Device.NextEventMs(now);
        if (!pending.isEmpty())
            timeout = 5;
        else if (next >= 0)
            timeout = int(std::max<int64_t>(0, std::min<int64_t>(50, next - now)));
        // POLLOUT is asked for only with bytes to send; an idle socket is nearly always writable
        // and would make poll return at once, over and over.
        pollfd fds[2] = {{fd, short(POLLIN | (pending.isEmpty() ? 0 : POLLOUT)), 0}, {WakePipe[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready <= 0)
            continue;
        if (fds[1].revents)
            break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // The clock is read again because poll may have waited since now was taken.
                Device.Receive(QByteArray(buffer, int(n)), NowMs());
                if (Device.Gone()) {
                    DeviceGone(fd);
                    break;
                }
            } else if (n == 0) {
                break;  // the connection was closed
            } else if (errno != EAGAIN && errno != EINTR) {
                // The fd stays readable or in error, so poll would return at once; the pause keeps
                // the loop from spinning until Stop.
                usleep(5000);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            usleep(5000);
        }
    }
}

void SimPeer::DeviceGone(int fd)
{
    // Only shuts the connection down. The fd stays open for the subclass destructor, which closes
    // it once.
    shutdown(fd, SHUT_RDWR);
}

PtyPeer::PtyPeer(SimulatedSensor& sensor) : SimPeer(sensor)
{
    char name[256] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0) {
        Master = Slave = -1;
        return;
    }
    // The slave stays open here too, so the master never reads a hang-up between two opens of
    // the port; it is raw, like a serial line.
    termios tio;
    if (tcgetattr(Slave, &tio) == 0) {
        // Without raw mode the terminal layer would echo input and translate line ends, changing
        // binary data.
        cfmakeraw(&tio);
        tcsetattr(Slave, TCSANOW, &tio);
    }
    Path = QString::fromLocal8Bit(name);
    Serve(Master);
}

PtyPeer::~PtyPeer()
{
    Hangup();
}

void PtyPeer::DeviceGone(int fd)
{
    // The program's end of the line sees the hang-up: its writes fail from now on.
    if (!MasterClosed.exchange(true))
        close(fd);
}

void PtyPeer::Hangup()
{
    // The thread must be joined before the master closes under it. MasterClosed tells whether
    // DeviceGone has already closed it, as a second close could hit a reused descriptor number.
    // Setting both to -1 makes a repeated call, as from the destructor, close nothing.
    Stop();
    if (Master >= 0 && !MasterClosed.exchange(true))
        close(Master);
    if (Slave >= 0)
        close(Slave);
    Master = Slave = -1;
}

TcpServerPeer::TcpServerPeer(SimulatedSensor& sensor, quint16 port) : SimPeer(sensor)
{
    Listener = ListenOnLoopback(port, &PortNumber);
    if (Listener < 0)
        return;
    // No fd exists yet; AwaitConnection supplies it on the serving thread.
    Serve(-1);
}

TcpServerPeer::~TcpServerPeer()
{
    Stop();
    if (Connection >= 0)
        close(Connection);
    if (Listener >= 0)
        close(Listener);
}

// Accepts a single connection and returns it to Loop. Connection is written on the serving thread
// and read by the destructor only after Stop has joined it.
int TcpServerPeer::AwaitConnection()
{
    // Waits in short polls so that Stop() is noticed.
    while (Listener >= 0) {
        pollfd fds[1] = {{Listener, POLLIN, 0}};
        const int ready = poll(fds, 1, 20);
        if (ready > 0) {
            Connection = accept(Listener, nullptr, nullptr);
            if (Connection >= 0) {
                const int one = 1;
                setsockopt(Connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                return Connection;
            }
        }
        if (QuitRequested())
            return -1;
    }
    return -1;
}

TcpClientPeer::TcpClientPeer(SimulatedSensor& sensor, quint16 port) : SimPeer(sensor)
{
    Socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Connects in the constructor, so IsConnected is settled when it returns. On failure no thread
    // is started.
    if (::connect(Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(Socket);
        Socket = -1;
        return;
    }
    const int one = 1;
    setsockopt(Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Serve(Socket);
}

TcpClientPeer::~TcpClientPeer()
{
    Stop();
    if (Socket >= 0)
        close(Socket);
}
