#pragma once

// The zero-drift benchmarks' set-up: a six-channel sensor confirmed with its channel buffers,
// results under `folder`, and the run's test time and interval.

#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QString>

inline SensorTestData* ConfigureZeroRun(const QString& folder, int testTime, int interval)
{
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20")));
    config->SetSensorId(QStringLiteral("BENCH-1"));
    config->SetFilePath(folder);
    config->SetZeroShiftTestTime(testTime);
    config->SetZeroShiftTestInterval(interval);
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();
    return data;
}
