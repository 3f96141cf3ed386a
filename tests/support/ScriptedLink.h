#pragma once

// A byte link to a SimulatedSensor on a virtual clock: waits and sleeps advance the clock
// instead of taking time, so exchanges with long time-outs run instantly and deterministically.

#include "ByteLink.h"
#include "SimulatedSensor.h"

#include <functional>

class ScriptedLink : public ByteLink
{
public:
    explicit ScriptedLink(SimulatedSensor& sensor) : Device(sensor) {}

    void DiscardInput() override;
    void Send(const QByteArray& bytes) override;
    bool WaitSent(int) override { return true; }
    bool WaitInput(int ms) override;
    qint64 PendingInput() override;
    QByteArray TakeInput() override;
    void Sleep(int ms) override { Now += ms; }
    qint64 ElapsedMs() override { return Now; }
    QString LostReason() override { return Lost; }

    // Everything sent, one entry per Send.
    QList<QByteArray> Sent;
    // Called after each Send with the bytes (tests cancel or inject from here).
    std::function<void(const QByteArray&)> OnSend;
    qint64 Now = 0;
    // Set by a test: the peer is gone, for this reason (the device keeps its state).
    QString Lost;

private:
    void Pull();

    SimulatedSensor& Device;
    QByteArray Input;
};
