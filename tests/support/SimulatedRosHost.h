#pragma once

// A simulated ROS host: a loopback TCP server that serves the log of a day and receives host
// upgrade files, one connection at a time. It can be scripted to answer late, close the
// connection early, answer a wrong status or stay silent, and it records every connection:
// what arrived and who closed it.

#include "PeerDevice.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>
#include <mutex>

enum class RosHostBehaviour {
    Normal,
    Late,         // every answer goes out `delayMs` late
    CloseEarly,   // log: closes after `closeAfter` log bytes (< 0: before its head); upgrade: after
                  // receiving `closeAfter` bytes
    WrongStatus,  // answers `status` (log: no such log; upgrade: the verdict byte)
    Silent,       // reads everything and never answers
};

struct RosHostScript
{
    RosHostBehaviour behaviour = RosHostBehaviour::Normal;
    int delayMs = 0;
    int closeAfter = 0;
    int status = 0;
    // The log reply, head and log, goes out in pieces of `chunk` bytes, `gapMs` apart (0: at once).
    int chunk = 0;
    int gapMs = 0;
    // Log: this many bytes more follow the log than its head announces.
    int extraLogBytes = 0;
    // Upgrade: the verdict goes out once this many bytes have arrived (0: once nothing has
    // arrived for 100 ms). Fewer than the file holds: the host answers while it is still sent.
    int answerAfter = 0;
    // Upgrade: the verdict's bytes 1-3 (01 02 03 in a valid one).
    QByteArray verdictTail = QByteArray("\x01\x02\x03", 3);
};

struct RosHostConnection
{
    QByteArray received;
    bool closedByProgram = false;  // the program closed (or reset) it
    bool closedByHost = false;
};

class SimulatedRosHost
{
public:
    // Listens on 127.0.0.1 (port 0: any free port).
    explicit SimulatedRosHost(uint16_t port = 0);
    ~SimulatedRosHost();
    SimulatedRosHost(const SimulatedRosHost&) = delete;
    SimulatedRosHost& operator=(const SimulatedRosHost&) = delete;

    bool IsListening() const { return Listener >= 0; }
    uint16_t Port() const { return PortNumber; }
    void SetScript(const RosHostScript& script);
    // The log the host holds for a date number.
    void SetLog(uint32_t dateNumber, const QByteArray& log);

    QList<RosHostConnection> Connections() const;
    int ConnectionCount() const;
    // Connections still open (the program has not closed them yet).
    int OpenConnections() const;

    // The host's request check: CRC-32 of bytes 4-15 in bytes 0-3.
    static bool RequestValid(const QByteArray& request);

private:
    void Loop();
    int AwaitConnection();
    void Serve(int fd);
    // What to send for the bytes received so far on the current connection.
    void Answer(int64_t nowMs);

    PeerThread Worker;
    int Listener = -1;
    uint16_t PortNumber = 0;

    mutable std::mutex Mutex;
    RosHostScript Script;
    QMap<uint32_t, QByteArray> Logs;
    QList<RosHostConnection> Seen;
    int Open = 0;
    // The current connection (serving thread only, under the lock while recording).
    ReplyOutbox Outbox;
    bool Answered = false;
    bool CloseWhenSent = false;
    int64_t LastInputMs = 0;
};
