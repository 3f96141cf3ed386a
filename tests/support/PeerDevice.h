#pragma once

// A simulated device as a byte stream on a clock the caller supplies (bytes in, bytes out),
// and a loopback TCP server that puts one behind a socket. The server accepts one connection
// at a time and, once it is gone, the next one.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// A TCP socket listening on 127.0.0.1:port (0: any free port); the port it got in *bound.
// -1 when it cannot listen.
int ListenOnLoopback(uint16_t port, uint16_t* bound);

class PeerDevice
{
public:
    virtual ~PeerDevice() = default;
    // Bytes from the program at time nowMs.
    virtual void Receive(const QByteArray& bytes, int64_t nowMs) = 0;
    // Everything due by nowMs; each call's bytes go out as one write.
    virtual QByteArray TakeOutput(int64_t nowMs) = 0;
    // When TakeOutput next has something, or -1 when idle.
    virtual int64_t NextEventMs(int64_t nowMs) const = 0;
    // A new connection begins: unfinished input of the last one is forgotten.
    virtual void Connected(int64_t) {}
    // The device has said its last: the connection closes in an orderly way once its bytes are
    // out.
    virtual bool Closing() const { return false; }
};

// A simulated device stands for hardware with a processor of its own, which a busy host never
// holds up: the calling thread asks for a higher priority, so that other work on a loaded test
// machine does not make the device fall silent or answer late. Without the right to (not
// root), it runs as it is.
void RunAsDevice();

// The thread a simulated peer serves in. Its loop polls WakeFd() beside its sockets, so that
// Stop() ends it at once.
class PeerThread
{
public:
    PeerThread();
    ~PeerThread();
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    void Start(const char* name, std::function<void()> body);
    // Asks the loop to end, wakes it and waits for it.
    void Stop();
    bool QuitRequested() const { return Quit.load(); }
    int WakeFd() const { return Pipe[0]; }

private:
    std::thread Thread;
    std::atomic<bool> Quit{false};
    int Pipe[2] = {-1, -1};
};

class DeviceTcpServer
{
public:
    // Listens on 127.0.0.1 (port 0: any free port) and serves the device.
    explicit DeviceTcpServer(PeerDevice& device, uint16_t port = 0);
    ~DeviceTcpServer();
    DeviceTcpServer(const DeviceTcpServer&) = delete;
    DeviceTcpServer& operator=(const DeviceTcpServer&) = delete;

    bool IsListening() const { return Listener >= 0; }
    uint16_t Port() const { return PortNumber; }
    // The server's clock (ms since it was made), as the device sees it.
    int64_t NowMs() const;
    int Connections() const { return Accepted.load(); }
    bool HasConnection() const { return Open.load(); }
    uint64_t BytesWritten() const { return Written.load(); }
    // The device dies: the connection is reset at once (no orderly close) and no further one is
    // accepted.
    void Kill();
    // Ends the thread; called by the destructor.
    void Stop();

private:
    void Loop();
    int AwaitConnection();
    bool Serve(int fd);

    PeerDevice& Device;
    PeerThread Worker;
    std::atomic<bool> Killed{false};
    std::atomic<bool> Open{false};
    std::atomic<int> Accepted{0};
    std::atomic<uint64_t> Written{0};
    int Listener = -1;
    uint16_t PortNumber = 0;
    int64_t Origin;
};

// Milliseconds of the steady clock, for devices that keep their own time.
int64_t PeerSteadyMs();

// The devices' own Modbus RTU CRC, written apart from the program's.
uint16_t PeerCrc16(const unsigned char* data, int len);

// Replies waiting for their time: each goes out whole, or in pieces some milliseconds apart,
// never before the reply queued ahead of it. Not locked: the device's lock guards it.
class ReplyOutbox
{
public:
    void Add(const QByteArray& reply, int64_t nowMs, int chunk = 0, int gapMs = 0);
    QByteArray TakeDue(int64_t nowMs);
    int64_t NextDue() const;  // -1 when empty
    void Clear() { Items.clear(); }

private:
    struct Item
    {
        int64_t due;
        QByteArray bytes;
    };
    QList<Item> Items;
    int64_t LastDue = 0;
};
