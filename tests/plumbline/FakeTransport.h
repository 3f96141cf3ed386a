#pragma once

// A transport that connects at once and streams nothing: enough for the controller to
// report a connection, take acquisition requests and tell its base protocol.

#include "Communicate.h"
#include "MeasureController.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>

class FakeTransport : public Communicate
{
public:
    explicit FakeTransport(int baseProto) { SetBaseProto(baseProto); }

    static std::atomic<FakeTransport*>& Last()
    {
        static std::atomic<FakeTransport*> last{nullptr};
        return last;
    }
    // Every serial-port connection gets a fake with this base protocol.
    static void Install(int baseProto)
    {
        MeasureController::RegisterTransport(kConnectSerialPort, [baseProto](QTcpSocket*) {
            auto* transport = new FakeTransport(baseProto);
            Last().store(transport);
            return static_cast<Communicate*>(transport);
        });
    }

protected:
    bool SensorConnect() override { return true; }
    bool SensorDisconnect() override { return true; }
    QByteArray ReadSensorData() override { return QByteArray(); }
    bool SwitchSensorData() override { return true; }
    QList<float>* ReadZeroData() override { return nullptr; }
    bool WriteZeroData() override { return true; }
    arma::Mat<float>* ReadCalculateMatrix() override { return nullptr; }
    bool WriteCalculateMatrix() override { return true; }
    bool PauseSensorData() override { return true; }
    bool RecoverSensorData() override { return true; }
    bool StartAcquireData() override { return true; }
    bool StopAcquireData() override { return true; }
    bool ChangeBaseProto() override { return true; }
    bool SetBias() override { return true; }
    bool ReqCmd(char*, int, char*) override { return true; }
    bool ReqUpgrade(ImgHdr_t*, char*) override { return true; }
};

// A process-wide controller whose serial-port link is a FakeTransport with this base protocol.
struct Connected
{
    MeasureController* controller = nullptr;
    explicit Connected(int baseProto)
    {
        FakeTransport::Install(baseProto);
        controller = new MeasureController;
        controller->SetMCInstance(controller);
    }
    // Connects and waits until the GUI thread has heard of it, as a user pressing Start has.
    bool Connect()
    {
        bool heard = false;
        QObject context;
        QObject::connect(controller, &MeasureController::ConnectResult, &context,
                         [&heard](int result) { heard = heard || result == kConnected; });
        controller->SettingOk();
        controller->StartMeasure();
        QElapsedTimer waited;
        waited.start();
        while (!heard && waited.elapsed() < 10000)
            QTest::qWait(10);
        return heard && controller->IsConnect();
    }
    ~Connected() { delete controller; }
};
