#pragma once

// A transport without a device behind it, registered for the default (serial) connection
// type. It connects at once, streams nothing, records the stop and disconnect it is asked for,
// and confirms a base-protocol change only when the test releases it.

#include "Communicate.h"
#include "MeasureController.h"

#include <QThread>

#include <atomic>

class FakeLink : public Communicate
{
    Q_OBJECT
public:
    static constexpr int kNoAnswer = -100;

    static void Install()
    {
        MeasureController::RegisterTransport(kConnectSerialPort, [](QTcpSocket*) -> Communicate* { return new FakeLink; });
    }
    // The next base-protocol change is answered with `proto` once released; kNoAnswer leaves
    // it unconfirmed.
    static void HoldBaseProtoAnswer(int proto)
    {
        answer_.store(proto);
        released_.store(false);
    }
    static void ReleaseBaseProtoAnswer() { released_.store(true); }
    static bool StopAcquireSeen() { return stopAcquire_.load(); }
    static bool DisconnectSeen() { return disconnect_.load(); }

protected:
    bool SensorConnect() override { return true; }
    bool SensorDisconnect() override
    {
        disconnect_.store(true);
        return true;
    }
    QByteArray ReadSensorData() override
    {
        QThread::msleep(5);
        return {};
    }
    bool SwitchSensorData() override { return true; }
    QList<float>* ReadZeroData() override { return nullptr; }
    bool WriteZeroData() override { return false; }
    arma::Mat<float>* ReadCalculateMatrix() override { return nullptr; }
    bool WriteCalculateMatrix() override { return false; }
    bool PauseSensorData() override { return true; }
    bool RecoverSensorData() override { return true; }
    bool StartAcquireData() override { return true; }
    bool StopAcquireData() override
    {
        stopAcquire_.store(true);
        return true;
    }
    bool ChangeBaseProto() override
    {
        const int proto = answer_.load();
        if (proto == kNoAnswer)
            return false;  // like a link that cannot change it: the change stays pending
        // The device takes its time: wait for the test's word (bounded, in the worker thread).
        for (int i = 0; i < 4000 && !released_.load(); ++i)
            QThread::msleep(5);
        SetBaseProto(proto);
        return true;
    }
    bool SetBias() override { return true; }
    bool ReqCmd(char*, int, char*) override { return true; }
    bool ReqUpgrade(ImgHdr_t*, char*) override { return true; }

private:
    static inline std::atomic<int> answer_{kNoAnswer};
    static inline std::atomic<bool> released_{false};
    static inline std::atomic<bool> stopAcquire_{false};
    static inline std::atomic<bool> disconnect_{false};
};
