#pragma once

// The simulated sensor's running log: boot count, run time, overload count and a ring of 32
// overload records, answered to the running-summary (FC) and overload-record (FD) commands.
// Thread-safe on its own.

#include <QByteArray>

#include <mutex>

struct SimOverload
{
    qint32 bootNumber = 0;
    qint32 runSeconds = 0;
    float values[6] = {};
};

class SimulatedRunningLog
{
public:
    // 42 boots, 7200 s, and five overloads in slots 30, 31, 0, 1, 2 (ring position 3).
    SimulatedRunningLog();

    // A decoded FC or FD command; the unframed reply, or nothing for a frame it ignores.
    QByteArray Handle(const QByteArray& content);

    void SetSummary(quint32 boots, quint32 runSeconds);
    // Stores the record in slot (position mod 32), advances the position, counts the overload.
    void AddOverload(const SimOverload& record);
    void SetRingPosition(int position);
    void SetOverloadCount(quint32 count);
    SimOverload Record(int slot) const;
    int RingPosition() const;

    // Fault: replies start with another byte.
    void SetWrongReplyByte(bool on);

    static constexpr int kSlots = 32;

private:
    void Store(const SimOverload& record);

    mutable std::mutex Mutex;
    quint32 Boots = 0;
    quint32 Seconds = 0;
    int Position = 0;  // 0-255, as the reply's byte
    quint32 Count = 0; // 24 bits on the wire
    SimOverload Ring[kSlots];
    bool WrongByte = false;
};
