// Test equipment for the exit test of the real-time recording: starts a recording, stores
// one batch of three samples and ends without stopping it. Prints the file's path, and, as the
// very last thing the process does, whether the recording was closed by then.
//   recording_exit_child <folder> app    returns from main: the application object is destroyed
//   recording_exit_child <folder> exit   std::exit while the application object lives

#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Registered before the store exists, so it runs after the store's own exit hooks (both the
// application's post routines and the process's exit handlers run last-registered first).
void ReportAtExit()
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    std::printf("%s\n", SensorTestData::GetInstance()->IsRecordingRealData() ? "still recording" : "recording closed");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    std::atexit(ReportAtExit);
    QCoreApplication app(argc, argv);
    qAddPostRoutine(ReportAtExit);
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(QString::fromLocal8Bit(argv[1]));
    config->SetSensorId(QStringLiteral("EXIT-1"));
    SensorTestData* store = SensorTestData::GetInstance();
    if (!store->StartRecordRealData())
        return 3;
    auto* batch = new QList<SensorLineData>();
    for (int k = 1; k <= 3; ++k)
        batch->append(SensorLineData(0.001 * k, 24.0f + float(k), {float(k), float(k) + 0.5f}));
    store->AddSensorLineData(batch);
    std::printf("%s\n", qPrintable(store->GetRecordFilePath()));
    std::fflush(stdout);
    if (mode == QLatin1String("exit"))
        std::exit(0);
    return 0;
}
