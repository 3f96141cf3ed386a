#pragma once

// A controller with a fake sensor of the given connection type, whose transports are stubs
// taking the queued scripts in order (none is made once they run out). One per process: its
// threads run until the rig is destroyed.

#include "FakeSensor.h"
#include "MeasureController.h"
#include "SensorTestData.h"
#include "StubTransport.h"
#include "SystemConfig.h"

#include <memory>

struct ControllerRig
{
    FakeSensor* sensor;
    MeasureController* controller;
    QList<std::shared_ptr<StubScript>> scripts;
    int made = 0;
    // When set, every transport is made on this one script, without limit (stress tests).
    std::shared_ptr<StubScript> everyTransport;

    explicit ControllerRig(ConnectType type = kConnectTcp, int channels = 6)
    {
        sensor = new FakeSensor(channels, 5000, type);
        SystemConfig::GetInstance()->SetSensor(sensor);
        controller = new MeasureController();
        controller->SetMCInstance(controller);
        SensorTestData::GetInstance()->UpdateElements();
        controller->SettingOk();
        StubTransport::Install(type, [this]() -> std::shared_ptr<StubScript> {
            if (everyTransport)
                return everyTransport;
            return made < scripts.size() ? scripts.at(made++) : nullptr;
        });
    }
    ~ControllerRig()
    {
        ReleaseAll();
        delete controller;
    }
    std::shared_ptr<StubScript> AddScript()
    {
        scripts.append(std::make_shared<StubScript>());
        return scripts.constLast();
    }
    // Lets every script's blocked operation go, so no loop stays inside one.
    void ReleaseAll()
    {
        if (everyTransport)
            everyTransport->ReleaseAll();
        for (const auto& script : scripts)
            script->ReleaseAll();
    }
};
