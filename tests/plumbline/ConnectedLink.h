#pragma once

// A process-wide controller whose serial-port transports are stubs with the given base
// protocol, connected as a user pressing Connect would.

#include "MeasureController.h"
#include "StubTransport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QtTest>

#include <memory>

struct Connected
{
    MeasureController* controller = nullptr;
    std::shared_ptr<StubScript> script = std::make_shared<StubScript>();
    explicit Connected(int baseProto)
    {
        script->baseProto = baseProto;
        StubTransport::Install(kConnectSerialPort, script);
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
