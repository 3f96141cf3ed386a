#pragma once

// The simulated sensor's configuration registers: a byte-addressed file holding a plausible
// value for every register the configuration page reads or writes (varied by device family),
// and the register read and write commands with their status byte. Thread-safe on its own.

#include <QByteArray>
#include <QList>

#include <mutex>

struct SimRegisterWrite
{
    int address;
    int lengthField;   // as sent: 0 means one data byte
    QByteArray data;
};

class SimulatedRegisterFile
{
public:
    explicit SimulatedRegisterFile(int platformId = 17);

    // A decoded register command (first byte 0xFE). Returns the unframed reply, or nothing for
    // a frame the device ignores (short, bad XOR). wrongStatus: writes answer status 1.
    QByteArray Handle(const QByteArray& content, bool wrongStatus = false);

    QByteArray Read(int address, int count) const;
    void Write(int address, const QByteArray& bytes);
    // Every accepted write, in order.
    QList<SimRegisterWrite> Writes() const;
    int BiasWrites() const;

    // Faults: read replies lose their last `bytes` bytes; replies start with another byte.
    void SetShortReads(int bytes);
    void SetWrongReplyByte(bool on);

    static constexpr int kSize = 1024;
    static constexpr int kBiasAddress = 0x7FFD;

private:
    mutable std::mutex Mutex;
    QByteArray Memory;
    QList<SimRegisterWrite> Log;
    int Bias = 0;
    int ShortBy = 0;
    bool WrongByte = false;
};
