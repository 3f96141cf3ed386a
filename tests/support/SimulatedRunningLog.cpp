/*
 * Answers two commands from memory: FC returns the counters, FD one record of the ring. The
 * constructor and AddOverload both go through Store, which moves position and count together; the
 * setters can then change either alone. Store takes no lock itself, so apart from the constructor
 * its caller must hold the mutex.
 */
#include "SimulatedRunningLog.h"

#include <cstring>

namespace {

void PutU32(QByteArray& a, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        a.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

SimulatedRunningLog::SimulatedRunningLog()
{
    Boots = 42;
    Seconds = 7200;
    Position = 30;
    for (int i = 0; i < 5; ++i) {
        SimOverload record;
        // Boot numbers run from 38 to 42, so the newest record belongs to the current boot.
        record.bootNumber = 38 + i;
        record.runSeconds = 3000 + 900 * i;
        // Values are multiples of 1/8, which a float holds exactly: the first record starts at
        // 10.125, the last ends at 52.625.
        for (int k = 0; k < 6; ++k)
            record.values[k] = float(10 * (i + 1)) + 0.5f * float(k) + 0.125f;
        Store(record);
    }
}

QByteArray SimulatedRunningLog::Handle(const QByteArray& content)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The content must not be empty. Anything but FC is checked as an FD command.
    const quint8 command = quint8(content.at(0));
    if (command == 0xFC) {
        QByteArray r(1, WrongByte ? char(0xEC) : char(0xFC));
        PutU32(r, Boots);
        PutU32(r, Seconds);
        r.append(char(Position & 0xFF));
        r.append(char(Count & 0xFF)).append(char((Count >> 8) & 0xFF)).append(char((Count >> 16) & 0xFF));
        return r;
    }
    // The check byte is the slot XOR FD: slot 3 needs FE.
    if (content.size() < 3 || quint8(content.at(2)) != (quint8(content.at(1)) ^ 0xFD))
        return QByteArray();
    const int slot = quint8(content.at(1));
    if (slot >= kSlots)
        return QByteArray();
    const SimOverload& record = Ring[slot];
    QByteArray r(1, WrongByte ? char(0xED) : char(0xFD));
    PutU32(r, quint32(record.bootNumber));
    PutU32(r, quint32(record.runSeconds));
    for (float v : record.values) {
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        PutU32(r, bits);
    }
    return r;
}

void SimulatedRunningLog::SetSummary(quint32 boots, quint32 runSeconds)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Boots = boots;
    Seconds = runSeconds;
}

void SimulatedRunningLog::AddOverload(const SimOverload& record)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Store(record);
}

void SimulatedRunningLog::Store(const SimOverload& record)
{
    // SetRingPosition allows up to 255, hence the modulo: position 200 stores in slot 8 and moves
    // on to 9.
    Ring[Position % kSlots] = record;
    Position = (Position + 1) % kSlots;
    Count = (Count + 1) & 0xFFFFFF;
}

void SimulatedRunningLog::SetRingPosition(int position)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Position = position & 0xFF;
}

void SimulatedRunningLog::SetOverloadCount(quint32 count)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Count = count & 0xFFFFFF;
}

SimOverload SimulatedRunningLog::Record(int slot) const
{
    std::lock_guard<std::mutex> lock(Mutex);
    // The second modulo brings negative slots into range: -1 gives slot 31.
    return Ring[((slot % kSlots) + kSlots) % kSlots];
}

int SimulatedRunningLog::RingPosition() const
{
    std::lock_guard<std::mutex> lock(Mutex);
    return Position;
}

void SimulatedRunningLog::SetWrongReplyByte(bool on)
{
    std::lock_guard<std::mutex> lock(Mutex);
    WrongByte = on;
}
