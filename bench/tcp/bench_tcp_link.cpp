// The TCP server link end to end: a simulated sensor dials in to the program's server over
// loopback and streams numbered 36-byte frames through the controller, ring buffer and parser
// into the store (chart windows) and, where said, the real-time CSV file.
//   1. 1 kHz, 10 kHz and flat out, recording CSV: the program's CPU share (the simulator's own
//      thread measured apart and subtracted), frames lost and peak memory (VmHWM, reset before
//      each rate);
//   2. frames offered at 1, 2 and 4 million frames/s, not recording: every
//      frame sent arrives, however far the offer lies beyond what the road takes (TCP's flow
//      control slows the sender instead of the ring dropping).
// Loss is counted from the first frame the sensor sends after the acquisition starts.
// Run from a Release build without sanitizers: bench_tcp_link [seconds-per-rate]

#include "BenchSummary.h"
#include "LinkBench.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SimPeer.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>

using namespace LinkBench;

namespace {

struct RunFigures
{
    qint64 sent = 0;       // frames the sensor sent from the start of the acquisition
    qint64 lost = 0;       // of those, frames that never reached the store
    qint64 inFlight = 0;   // sent, not yet through the road when the run ended
    quint64 dropped = 0;   // bytes the ring refused
    double seconds = 0;
    double cpuShare = 0;   // the program's, % of one core
    long hwmKb = 0;
    QMap<QString, double> threadShare;
    QMap<QString, double> threadWakeups;  // per second
};

void ResetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;

    QTemporaryDir dir;
    auto* sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    sensor->SetConnectType(kConnectTcps);
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(sensor);
    config->SetSensorId(QStringLiteral("BENCH"));
    config->SetFilePath(dir.path());
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    Arrivals arrivals;
    std::atomic<SimulatedSensor*> current{nullptr};  // the sensor of the run under way
    QObject::connect(
        sensor, &Sensor::DataOperated, sensor,
        [&](QList<SensorLineData>* lines) {
            SimulatedSensor* sim = current.load();
            arrivals.Add(*lines, sim ? qint64(sim->FramesSent()) : std::numeric_limits<qint64>::max());
        },
        Qt::DirectConnection);
    controller->SettingOk();
    int connections = 0;
    QObject::connect(controller, &MeasureController::ConnectResult, controller, [&](int result) {
        if (result == kConnected)
            ++connections;
    });
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, controller, &MeasureController::onServerNewConnection);

    // One connection per run: the sensor dials in and its accepted connection replaces the
    // link of the run before, whose sensor goes once the new one is connected.
    std::unique_ptr<SimulatedSensor> oldSim;
    std::unique_ptr<TcpClientPeer> oldPeer;
    auto run = [&](int rate, bool csv, int measureMs) -> RunFigures {
        RunFigures figures;
        SimProfile profile;
        profile.platformId = 17;
        profile.baseProto = 1;
        profile.outputRateHz = rate;
        profile.indexInLastValue = true;
        auto sim = std::make_unique<SimulatedSensor>(profile);
        const int before = connections;
        auto peer = std::make_unique<TcpClientPeer>(*sim, server.serverPort());
        if (!SpinUntil([&] { return connections > before && controller->IsConnect(); }, 15000)) {
            std::fprintf(stderr, "no connection\n");
            std::exit(1);
        }
        oldPeer.reset();
        oldSim.reset();
        // The sensor streams from the moment it is connected; the run's stream begins with the
        // start command of the acquisition.
        sim->SetStreaming(false, peer->NowMs());
        Spin(300);  // whatever the previous connection left on the road has drained
        current.store(sim.get());
        ResetPeakMemory();
        const quint64 dropped0 = controller->GetDroppedBytes();
        if (csv && !store->StartRecordRealData())
            std::fprintf(stderr, "cannot open the CSV file\n");
        const qint64 from = qint64(sim->FramesSent());
        arrivals.Reset(from);
        const double cpu0 = ProcessCpuSeconds();
        const double sim0 = peer->CpuSeconds();
        const QMap<QString, double> threads0 = ThreadCpuSeconds();
        const QMap<QString, qint64> wakeups0 = ThreadWakeups();
        QElapsedTimer wall;
        wall.start();
        controller->StartAcquireRealData();
        Spin(measureMs);
        figures.seconds = wall.elapsed() / 1000.0;
        figures.cpuShare = 100.0 * ((ProcessCpuSeconds() - cpu0) - (peer->CpuSeconds() - sim0)) / figures.seconds;
        const QMap<QString, double> threads1 = ThreadCpuSeconds();
        for (auto it = threads1.begin(); it != threads1.end(); ++it)
            figures.threadShare[it.key()] = 100.0 * (it.value() - threads0.value(it.key())) / figures.seconds;
        const QMap<QString, qint64> wakeups1 = ThreadWakeups();
        for (auto it = wakeups1.begin(); it != wakeups1.end(); ++it)
            figures.threadWakeups[it.key()] = double(it.value() - wakeups0.value(it.key())) / figures.seconds;
        figures.hwmKb = StatusKb("VmHWM:");
        // Everything sent reaches the store or is lost: stop the sensor and let the road drain.
        sim->SetStreaming(false, peer->NowMs());
        SpinUntil(
            [&] {
                QMutexLocker locker(&arrivals.lock);
                return arrivals.last >= qint64(sim->FramesSent()) - 3;  // the last two may wait in the ring
            },
            5000);
        Spin(200);
        {
            QMutexLocker locker(&arrivals.lock);
            const qint64 sent = qint64(sim->FramesSent());
            figures.sent = sent - from;
            figures.lost = arrivals.missing;
            figures.inFlight = (sent - 1) - qMax(arrivals.last, from - 1);
        }
        figures.dropped = controller->GetDroppedBytes() - dropped0;
        if (csv)
            store->StopRecordRealData();
        controller->StopAcquireRealData();
        current.store(nullptr);
        oldPeer = std::move(peer);
        oldSim = std::move(sim);
        return figures;
    };

    bool met = true;
    std::printf("end to end over the TCP server link, recording CSV (load %s):\n",
                qPrintable(QString::fromLatin1(
                    [] {
                        QFile f(QStringLiteral("/proc/loadavg"));
                        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
                    }())));
    std::printf("  %-10s %12s %10s %10s %12s %10s %12s\n", "rate", "frames sent", "lost", "in flight", "delivered/s",
                "CPU %", "VmHWM kB");
    struct Rate
    {
        const char* name;
        int hz;
    };
    const Rate rates[] = {{"1 kHz", 1000}, {"10 kHz", 10000}, {"flat out", 50000000}};
    qint64 endLost = 0;
    double cpuAt1k = 0;
    double transportWakeupsAt1k = 0;
    for (const Rate& rate : rates) {
        const RunFigures f = run(rate.hz, true, seconds * 1000);
        endLost += f.lost;
        if (rate.hz == 1000) {
            cpuAt1k = f.cpuShare;
            transportWakeupsAt1k = f.threadWakeups.value(QStringLiteral("TransportThread"));
        }
        std::printf("  %-10s %12lld %10lld %10lld %12.0f %10.2f %12ld\n", rate.name, static_cast<long long>(f.sent),
                    static_cast<long long>(f.lost), static_cast<long long>(f.inFlight), double(f.sent) / f.seconds,
                    f.cpuShare, f.hwmKb);
        QStringList threads;
        for (auto it = f.threadShare.begin(); it != f.threadShare.end(); ++it)
            if (it.value() >= 0.05)
                threads << QStringLiteral("%1 %2").arg(it.key()).arg(it.value(), 0, 'f', 2);
        std::printf("      threads %%: %s%s\n", qPrintable(threads.join(QStringLiteral(", "))),
                    f.dropped ? qPrintable(QStringLiteral("; ring dropped %1 bytes").arg(f.dropped)) : "");
        QStringList wakeups;
        for (auto it = f.threadWakeups.begin(); it != f.threadWakeups.end(); ++it)
            if (it.value() >= 0.5)
                wakeups << QStringLiteral("%1 %2").arg(it.key()).arg(it.value(), 0, 'f', 0);
        std::printf("      wake-ups/s: %s\n", qPrintable(wakeups.join(QStringLiteral(", "))));
        std::fflush(stdout);
    }

    // The simulator numbers frames in a float's 24 bits: a run stays below 16.7 million frames.
    const int offeredSeconds = qMin(seconds, 3);
    std::printf("offered beyond the road for %d s each, not recording:\n", offeredSeconds);
    qint64 offeredLost = 0;
    for (int rate : {1000000, 2000000, 4000000}) {
        const RunFigures f = run(rate, false, offeredSeconds * 1000);
        offeredLost += f.lost;
        std::printf("  offered %7d frames/s: %lld frames sent, %lld lost, %lld still on the road at the end, %llu bytes dropped by "
                    "the ring, %.0f frames/s delivered (the sender slowed to that), VmHWM %ld kB\n",
                    rate, static_cast<long long>(f.sent), static_cast<long long>(f.lost),
                    static_cast<long long>(f.inFlight), static_cast<unsigned long long>(f.dropped),
                    double(f.sent) / f.seconds, f.hwmKb);
        std::fflush(stdout);
    }
    server.close();
    controller->StopMeasure();
    SpinUntil([&] { return !controller->IsConnect(); }, 10000);
    delete controller;
    oldPeer.reset();

    // A read per batch of a few milliseconds, not one per frame.
    met = BenchSummary::Goal("link thread wake-ups per second at 1 kHz", transportWakeupsAt1k, 250, "/s") && met;
    met = BenchSummary::Goal("program CPU at 1 kHz over the TCP server link, headless with CSV", cpuAt1k, 2, "%") && met;
    met = BenchSummary::Goal("frames lost end to end over TCP (1 kHz, 10 kHz, flat out)", double(endLost), 0, "frames") &&
          met;
    met = BenchSummary::Goal("frames lost over TCP offered 1, 2 and 4 M frames/s", double(offeredLost), 0, "frames") &&
          met;
    return met ? 0 : 1;
}
