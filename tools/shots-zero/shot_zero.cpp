// Shows the zero page of a six-channel sensor fed with a slowly drifting synthetic stream,
// lets the charts refresh live for a few seconds while a test run takes samples, then saves
// a picture of the page. Usage: shot_zero <out.png> [width height]

#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"
#include "ZeroShiftForm.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.png [width height]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int width = argc > 3 ? atoi(argv[2]) : 1600;
    const int height = argc > 3 ? atoi(argv[3]) : 900;

    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20")));
    config->SetSensorId(QStringLiteral("FT-20931"));
    config->SetFilePath(dir.path());
    config->SetZeroShiftTestTime(1800);
    config->SetZeroShiftTestInterval(10);
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();

    ZeroShiftForm form;
    form.resize(width, height);
    form.show();
    form.UpdateUi();

    // 1 kHz of samples, delivered in 20 ms batches, drifting slowly with a little noise.
    double t = 0.0;
    auto feed = [&]() {
        auto* batch = new QList<SensorLineData>;
        for (int k = 0; k < 20; ++k) {
            t += 0.001;
            QList<float> values;
            for (int c = 0; c < 6; ++c) {
                const double drift = 0.002 * (c + 1) * t;
                const double wave = 0.01 * std::sin(2.0 * M_PI * (0.7 + 0.3 * c) * t);
                const double noise = 0.0006 * std::sin(977.0 * t * (c + 2));
                values.append(float((c < 3 ? 0.05 : 0.004) * (c + 1) + drift + wave + noise));
            }
            batch->append(SensorLineData(t, 31.25f + float(0.01 * t), values));
        }
        data->AddSensorLineData(batch);
    };
    for (int i = 0; i < 300; ++i)  // six seconds of history before the page starts
        feed();

    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, feed);
    stream.start(20);
    form.StartUpdateData();
    form.StartZeroMark();

    // A few more samples of the run, one every half second instead of every 10 s.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &form, &ZeroShiftForm::MarkTimerUpdate);
    sampler.start(500);

    QTimer::singleShot(4200, [&]() {
        form.TimerUpdate();
        app.processEvents();
        const bool ok = form.grab().save(out);
        std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(out));
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
