// Test equipment: a zero-drift run that goes on until the test kills it. It confirms a
// six-channel sensor (id SN-42) with its results under the folder given, begins the largest
// run the settings allow and takes samples back to back, printing "row <n> <time>" as soon as
// a sample's row is in the table.

#include "ZeroRig.h"
#include "ZeroShiftForm.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <result folder>\n", argv[0]);
        return 2;
    }
    SystemConfig* config = SystemConfig::GetInstance();
    Sensor* sensor = MakeSensor(6);
    config->SetSensor(sensor);
    config->SetSensorId(QStringLiteral("SN-42"));
    config->SetFilePath(QString::fromLocal8Bit(argv[1]));
    config->SetZeroShiftTestTime(864000);
    config->SetZeroShiftTestInterval(5);
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();

    ZeroShiftForm form;
    form.UpdateUi();
    const auto feed = [data](double time) {
        auto* batch = new QList<SensorLineData>;
        QList<float> values;
        for (int c = 0; c < 6; ++c)
            values.append(float(c) + float(time) * 0.001f);
        batch->append(SensorLineData(time, 25.0f, values));
        data->AddSensorLineData(batch);
    };
    feed(1.0);
    if (!form.StartZeroMark())
        return 1;
    form.GetMarkTimer()->stop();  // samples are taken back to back below
    for (int row = 0;; ++row) {
        if (row > 0) {
            feed(1.0 + row * 5.0);
            form.MarkTimerUpdate();
        }
        std::printf("row %d %s\n", row, qPrintable(QString::number(1.0 + row * 5.0, 'f', 3)));
        std::fflush(stdout);
        app.processEvents();
    }
}
