#pragma once

// A transport without a device behind it whose connection outcome the test scripts: it can
// hold its connect until released, connect or fail, and counts what it was asked to do. For the
// TCP server connection type it keeps the accepted socket.

#include "Communicate.h"
#include "MeasureController.h"

#include <QTcpSocket>
#include <QThread>

#include <atomic>

class ScriptedTransport : public Communicate
{
    Q_OBJECT
public:
    struct Script
    {
        std::atomic<bool> connectOk{true};
        std::atomic<bool> holdConnect{false};  // the connect waits until released
        std::atomic<int> created{0};
        std::atomic<int> withSocket{0};
        std::atomic<int> connects{0};
        std::atomic<int> disconnects{0};
    };
    static Script& Control()
    {
        static Script script;
        return script;
    }

    static void Install(int connectType)
    {
        MeasureController::RegisterTransport(connectType, [](QTcpSocket* accepted) -> Communicate* {
            auto* transport = new ScriptedTransport;
            if (accepted) {
                accepted->setParent(transport);
                ++Control().withSocket;
            }
            ++Control().created;
            return transport;
        });
    }

protected:
    bool SensorConnect() override
    {
        ++Control().connects;
        // Bounded: a test that never releases still ends.
        for (int i = 0; i < 2000 && Control().holdConnect.load(); ++i)
            QThread::msleep(5);
        return Control().connectOk.load();
    }
    bool SensorDisconnect() override
    {
        ++Control().disconnects;
        return true;
    }
    QByteArray ReadSensorData() override { return {}; }
    bool SwitchSensorData() override { return true; }
    QList<float>* ReadZeroData() override { return nullptr; }
    bool WriteZeroData() override { return false; }
    arma::Mat<float>* ReadCalculateMatrix() override { return nullptr; }
    bool WriteCalculateMatrix() override { return false; }
    bool PauseSensorData() override { return true; }
    bool RecoverSensorData() override { return true; }
    bool StartAcquireData() override { return true; }
    bool StopAcquireData() override { return true; }
    bool ChangeBaseProto() override { return false; }
    bool SetBias() override { return true; }
    bool ReqCmd(char*, int, char*) override { return true; }
    bool ReqUpgrade(ImgHdr_t*, char*) override { return true; }
};
