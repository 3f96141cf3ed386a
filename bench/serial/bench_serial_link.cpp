// The serial link over a pseudo-terminal, from the simulated sensor through the controller,
// ring buffer and parser into the store:
//   1. CPU time of the program's side while a 1 kHz stream runs (the simulator's own thread
//      is measured apart and subtracted);
//   2. frames per second delivered with no loss, at rising stream rates (a pseudo-terminal does
//      not pace by baud rate, so the rate is the simulator's).
// Run from a Release build without sanitizers: bench_serial_link [seconds-at-1kHz]

#include "BenchSummary.h"
#include "LinkBench.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SimPeer.h"
#include "StreamConverters.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace LinkBench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int cpuSeconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;

    // 0. A line that carries no frame of its family: each read costs the same, however long
    // the noise has gone on (unconvertible bytes are not kept and scanned again).
    {
        QByteArray noise(65536, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 17) % 251);
        float offset = 0.0f;
        ConverterContext ctx;
        ctx.platformId = 19;
        ctx.timeOffset = &offset;
        ctx.startTime = std::chrono::steady_clock::now();
        auto converter = MakeNativeConverter(NativeFormat::CrcFrame12);
        QByteArray rx;
        double first = 0, worst = 0;
        for (int read = 0; read < 64; ++read) {  // 4 MB in reads of 64 KB
            QElapsedTimer timer;
            timer.start();
            rx += noise;
            QByteArray out;
            converter->Convert(rx, out, ctx);
            const double us = timer.nsecsElapsed() / 1000.0;
            if (read == 0)
                first = us;
            worst = qMax(worst, us);
        }
        std::printf("noise, 64 KB reads: first %.0f us, slowest of 64 %.0f us, %d bytes kept\n", first, worst,
                    int(rx.size()));
        std::fflush(stdout);
    }

    QTemporaryDir dir;
    auto* sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    SerialPortConnectPara* para = sensor->GetSerialPortConnectPara();
    para->baud_rate = 921600;
    para->data_bits = 8;
    para->parity = 0;
    para->stop_bits = 1;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(sensor);
    config->SetSensorId(QStringLiteral("BENCH"));
    config->SetFilePath(dir.path());
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData::GetInstance()->UpdateElements();
    Arrivals arrivals;
    QObject::connect(sensor, &Sensor::DataOperated, sensor, [&](QList<SensorLineData>* lines) { arrivals.Add(*lines); },
                     Qt::DirectConnection);
    controller->SettingOk();

    // One connection per run: a simulated sensor on a fresh pseudo-terminal.
    // The previous sensor stays until the next connection has replaced its link.
    std::unique_ptr<SimulatedSensor> oldSim;
    std::unique_ptr<PtyPeer> oldPeer;
    auto run = [&](int rate, int frames, std::unique_ptr<SimulatedSensor>& sim, std::unique_ptr<PtyPeer>& peer) {
        SimProfile profile;
        profile.platformId = 17;
        profile.baseProto = 1;
        profile.outputRateHz = rate;
        profile.framesPerStart = frames;
        profile.streamTail = QByteArray(200, '\0');
        profile.indexInLastValue = true;
        sim = std::make_unique<SimulatedSensor>(profile);
        peer = std::make_unique<PtyPeer>(*sim);
        para->port_name = peer->SlavePath();
        controller->StartMeasure();
        oldPeer.reset();
        oldSim.reset();
        if (!SpinUntil([&] { return controller->IsConnect(); }, 15000)) {
            std::fprintf(stderr, "no connection\n");
            return false;
        }
        Spin(300);  // whatever the previous connection left on the road has drained
        arrivals.Reset();
        controller->StartAcquireRealData();
        return true;
    };

    // 1. CPU of a 1 kHz stream.
    {
        std::unique_ptr<SimulatedSensor> sim;
        std::unique_ptr<PtyPeer> peer;
        if (!run(1000, 0, sim, peer))
            return 1;
        Spin(1000);  // settle: connection, first reads
        const double cpu0 = ProcessCpuSeconds();
        const double sim0 = peer->CpuSeconds();
        const QMap<QString, double> threads0 = ThreadCpuSeconds();
        const qint64 count0 = arrivals.count;
        QElapsedTimer wall;
        wall.start();
        Spin(cpuSeconds * 1000);
        const double seconds = wall.elapsed() / 1000.0;
        const double program = (ProcessCpuSeconds() - cpu0) - (peer->CpuSeconds() - sim0);
        std::printf("1 kHz stream: %.0f frames/s delivered, program CPU %.2f %% of one core (simulator %.2f %%)\n",
                    double(arrivals.count - count0) / seconds, 100.0 * program / seconds,
                    100.0 * (peer->CpuSeconds() - sim0) / seconds);
        const QMap<QString, double> threads1 = ThreadCpuSeconds();
        for (auto it = threads1.begin(); it != threads1.end(); ++it)
            std::printf("    thread %-16s %.2f %%\n", qPrintable(it.key()), 100.0 * (it.value() - threads0.value(it.key())) / seconds);
        std::fflush(stdout);
        controller->StopAcquireRealData();
        oldPeer = std::move(peer);
        oldSim = std::move(sim);
    }

    // 2. Throughput without loss at rising rates, two seconds of frames each, loss counted
    // from the first frame sent.
    const int rates[] = {50000, 100000, 200000, 400000, 800000};
    qint64 totalSent = 0;
    qint64 totalLost = 0;
    for (int rate : rates) {
        std::unique_ptr<SimulatedSensor> sim;
        std::unique_ptr<PtyPeer> peer;
        const int frames = rate * 2;
        const quint64 dropped0 = controller->GetDroppedBytes();
        if (!run(rate, frames, sim, peer))
            return 1;
        // A sensor held back by the line for more than a second of its clock skips ahead in
        // time (its frame numbers stay consecutive): it sends fewer frames, none of them lost.
        const bool ended = SpinUntil(
            [&] {
                QMutexLocker locker(&arrivals.lock);
                return sim->FramesSent() > 0 && !sim->IsStreaming() &&
                       arrivals.last >= qint64(sim->FramesSent()) - 1;
            },
            60000);
        Spin(200);
        QMutexLocker locker(&arrivals.lock);
        const qint64 expected = qint64(sim->FramesSent());
        const quint64 dropped = controller->GetDroppedBytes() - dropped0;
        const double seconds = qMax<qint64>(1, arrivals.lastAtMs) / 1000.0;
        totalSent += expected;
        totalLost += expected - arrivals.count;
        std::printf("stream %6d frames/s: %lld of %lld frames sent kept (first kept: %lld), %lld gaps, %lld foreign, "
                    "%llu bytes dropped by the ring, %.0f frames/s delivered%s\n",
                    rate, static_cast<long long>(arrivals.count), static_cast<long long>(expected),
                    static_cast<long long>(arrivals.first), static_cast<long long>(arrivals.gaps),
                    static_cast<long long>(arrivals.foreign), static_cast<unsigned long long>(dropped),
                    double(arrivals.count) / seconds, ended ? "" : " (did not finish)");
        std::fflush(stdout);
        locker.unlock();
        controller->StopAcquireRealData();
        oldPeer = std::move(peer);
        oldSim = std::move(sim);
    }
    controller->StopMeasure();
    SpinUntil([&] { return !controller->IsConnect(); }, 10000);
    delete controller;
    oldPeer.reset();
    const bool met = BenchSummary::Goal("frames lost over the pty, 50k to 800k frames/s", double(totalLost), 0,
                                        "frames");
    std::printf("  (%lld frames sent)\n", static_cast<long long>(totalSent));
    return met ? 0 : 1;
}
