#pragma once

// A confirmed sensor of 1, 6 or 8 channels with its chart buffers, results under a temporary
// folder, and synthetic batches fed straight into the test-data store.

#include "Sensor.h"
#include "SensorCorvus.h"
#include "SensorKestrel.h"
#include "SensorLyra.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QList>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QThread>

inline Sensor* MakeSensor(int channels)
{
    if (channels == 1)
        return new SensorKestrel_5_5(QStringLiteral("Kestrel"), QStringLiteral("5_5"));
    if (channels == 8)
        return new SensorLyra_500_20(QStringLiteral("Lyra"), QStringLiteral("500_20"));
    return new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20"));
}

struct ZeroRig
{
    QTemporaryDir dir;
    Sensor* sensor = nullptr;

    // Confirms the sensor the way the settings page does and builds its chart buffers.
    explicit ZeroRig(int channels, int testTime = 1000, int interval = 300)
    {
        SystemConfig* config = SystemConfig::GetInstance();
        sensor = MakeSensor(channels);
        config->SetSensor(sensor);
        config->SetSensorId(QStringLiteral("SN-42"));
        config->SetFilePath(dir.path());
        config->SetZeroShiftTestTime(testTime);
        config->SetZeroShiftTestInterval(interval);
        SensorTestData* data = SensorTestData::GetInstance();
        if (data->thread() == QThread::currentThread())
            data->UpdateElements();
        else
            QMetaObject::invokeMethod(data, "UpdateElements", Qt::BlockingQueuedConnection);
    }

    QString ZeroFolder() const { return dir.path() + QStringLiteral("/SN-42/Zero"); }

    // One second of samples ending at lastTime; channel c reads base + c + 1.
    void Feed(double lastTime, float base, float temperature = 25.1f)
    {
        auto* batch = new QList<SensorLineData>;
        const int channels = sensor->ChannelCount();
        for (int k = 0; k < 50; ++k) {
            QList<float> values;
            for (int c = 0; c < channels; ++c)
                values.append(base + float(c + 1));
            batch->append(SensorLineData(lastTime - (49 - k) * 0.02, temperature, values));
        }
        batch->last().time = lastTime;
        SensorTestData::GetInstance()->AddSensorLineData(batch);
    }
};

// The text a fed channel value shows with the given decimals, after the force-unit rule.
inline QString ValueText(float value, int decimals)
{
    return QString::number(double(ForceUnitValue(value)), 'f', decimals);
}
