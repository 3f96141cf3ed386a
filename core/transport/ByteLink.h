#pragma once

// The byte link under a command exchange: the six operations an exchange needs of a serial
// port or socket, plus a pause and a monotonic clock. Keeping the exchanges on this interface
// lets them run against a scripted peer as well as a real port.

#include "CoreExport.h"

#include <QByteArray>
#include <QElapsedTimer>

class QIODevice;

class CORE_EXPORT ByteLink
{
public:
    virtual ~ByteLink();

    // Throws away everything received so far.
    virtual void DiscardInput() = 0;
    // Hands the bytes to the link and pushes them out at once: the worker thread runs no event
    // loop, so nothing would move them later.
    virtual void Send(const QByteArray& bytes) = 0;
    // Waits until the bytes handed over are out; false on time-out.
    virtual bool WaitSent(int ms) = 0;
    // Waits for new input; true when some arrived within ms.
    virtual bool WaitInput(int ms) = 0;
    virtual qint64 PendingInput() = 0;
    virtual QByteArray TakeInput() = 0;
    virtual void Sleep(int ms) = 0;
    virtual qint64 ElapsedMs() = 0;
};

// A byte link over a Qt serial port or socket, driven by its blocking wait calls.
class CORE_EXPORT IoDeviceLink : public ByteLink
{
public:
    explicit IoDeviceLink(QIODevice* device = nullptr);

    void SetDevice(QIODevice* device) { Device = device; }
    QIODevice* GetDevice() const { return Device; }

    void DiscardInput() override;
    void Send(const QByteArray& bytes) override;
    bool WaitSent(int ms) override;
    bool WaitInput(int ms) override;
    qint64 PendingInput() override;
    QByteArray TakeInput() override;
    void Sleep(int ms) override;
    qint64 ElapsedMs() override;

    // Waits up to ms until some input is pending; a socket that is no longer connected ends
    // the wait at once.
    bool AwaitInput(int ms);

private:
    QIODevice* Device;
    QElapsedTimer Clock;
};
