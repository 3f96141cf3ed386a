// Throughput of the sample road: from a transport's SensorDataRead through the ring buffer,
// the block consumer and the six-channel parser into the test-data store (chart windows of
// 5000 points, optionally the real-time CSV file).
//
//   bench_road                 flat-out runs without and with CSV, a paced run at 80 % of the
//                              measured rate (must lose nothing), memory over 10 million frames
//   bench_road direct N [csv]  the same pieces called in one thread for N frames, for
//                              valgrind --tool=callgrind --instr-atstart=no (Ir / N = per frame)
//
// Build in Release without sanitizers.

#include "CycleBuffer.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "StubTransport.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

constexpr int kFramesPerRead = 416;  // 14,976 bytes, one consumer block's worth
constexpr int kFrameSize = 36;

// Builds consecutive frames at 1 kHz with changing values into a reusable chunk.
class FrameSource
{
public:
    FrameSource() : Chunk(size_t(kFramesPerRead * kFrameSize), '\0')
    {
        for (int f = 0; f < kFramesPerRead; ++f) {
            char* frame = Chunk.data() + f * kFrameSize;
            frame[0] = char(0xA5);
            frame[35] = char(0x0D);
        }
    }
    QByteArray Next(int frames)
    {
        QByteArray out(frames * kFrameSize, Qt::Uninitialized);
        for (int f = 0; f < frames; ++f) {
            char* frame = Chunk.data() + f * kFrameSize;
            const float t = float(double(Count + 1) * 0.001);
            std::memcpy(frame + 1, &t, 4);
            for (int i = 0; i < 6; ++i) {
                const float v = float((Count + i * 7) % 1000) * 0.01f - 5.0f;
                std::memcpy(frame + 5 + 4 * i, &v, 4);
            }
            const float temperature = 25.5f;
            std::memcpy(frame + 29, &temperature, 4);
            ++Count;
        }
        std::memcpy(out.data(), Chunk.data(), size_t(out.size()));
        return out;
    }
    qint64 Count = 0;

private:
    std::vector<char> Chunk;
};

// Streams a given number of frames, flat out or paced to a frame rate: the reads of the stub
// transport the controller makes for each run.
class BenchSource
{
public:
    BenchSource(qint64 frames, double rate, double seconds) : Frames(frames), Rate(rate), Seconds(seconds) {}
    std::atomic<qint64> Produced{0};
    std::atomic<bool> Done{false};

    QByteArray Read()
    {
        if (Source.Count >= Frames) {
            Done.store(true);
            return {};
        }
        if (Source.Count == 0)
            Start = std::chrono::steady_clock::now();
        if (Seconds > 0 && std::chrono::steady_clock::now() - Start > std::chrono::duration<double>(Seconds)) {
            Frames = Source.Count;  // the time is up
            Done.store(true);
            return {};
        }
        if (Rate > 0) {
            const auto due = Start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(Source.Count) / Rate));
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - now, std::chrono::milliseconds(50)));
        }
        const int n = int(std::min<qint64>(kFramesPerRead, Frames - Source.Count));
        QByteArray bytes = Source.Next(n);
        Produced.store(Source.Count);
        return bytes;
    }

private:
    qint64 Frames;
    double Rate;
    double Seconds;
    FrameSource Source;
    std::chrono::steady_clock::time_point Start;
};

std::atomic<qint64> Delivered{0};
std::shared_ptr<BenchSource> Current;
double RequestedRate = 0;
qint64 RequestedFrames = 0;
double RequestedSeconds = 0;

long StatusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct RunResult
{
    qint64 produced;
    qint64 delivered;
    double seconds;
    quint64 dropped;
};

// One run through the controller's threads: `frames` frames (or as many as `seconds` allow),
// flat out or at `rate`; prints memory at the given frame counts.
RunResult Run(MeasureController* controller, qint64 frames, double rate, bool csv, double seconds = 0,
              QList<qint64> memoryAt = {})
{
    SensorTestData* store = SensorTestData::GetInstance();
    Delivered.store(0);
    RequestedFrames = frames;
    RequestedRate = rate;
    RequestedSeconds = seconds;
    const quint64 droppedBefore = controller->GetDroppedBytes();
    if (csv && !store->StartRecordRealData())
        std::fprintf(stderr, "cannot open the CSV file\n");
    controller->StartMeasure();
    while (!controller->IsConnect())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QElapsedTimer timer;
    timer.start();
    controller->StartAcquireRealData();
    qint64 last = -1;
    QElapsedTimer idle;
    idle.start();
    while (true) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = Delivered.load();
        while (!memoryAt.isEmpty() && now >= memoryAt.first()) {
            std::printf("  after %9lld frames: VmRSS %6ld kB, VmHWM %6ld kB\n", memoryAt.first(), StatusKb("VmRSS:"),
                        StatusKb("VmHWM:"));
            memoryAt.removeFirst();
        }
        if (now >= frames || (Current->Done.load() && now >= Current->Produced.load()))
            break;
        if (now != last) {
            last = now;
            idle.restart();
        } else if (Current->Done.load() && idle.elapsed() > 500) {
            break;  // frames were dropped: nothing more will come
        }
    }
    const bool complete = Delivered.load() >= Current->Produced.load();
    const double elapsed = (timer.nsecsElapsed() - (complete ? 0 : idle.nsecsElapsed())) / 1e9;
    if (csv)
        store->StopRecordRealData();
    controller->StopAcquireRealData();
    return {Current->Produced.load(), Delivered.load(), elapsed, controller->GetDroppedBytes() - droppedBefore};
}

void Print(const char* what, const RunResult& r)
{
    std::printf("%-36s %9lld of %9lld frames in %5.2f s: %9.0f frames/s, %7lld frames lost\n", what, r.delivered,
                r.produced, r.seconds, r.delivered / r.seconds, r.produced - r.delivered);
}

// One batch of 416 points into a channel window of each length: the cost must not follow it.
void ChartWindowCost()
{
    std::vector<double> times(kFramesPerRead);
    std::vector<float> values(kFramesPerRead, 1.0f);
    for (const int points : {500, 5000, 50000}) {
        ChannelChartData channel(points);
        const int batches = 20000;
        QElapsedTimer timer;
        timer.start();
        for (int b = 0; b < batches; ++b) {
            for (int k = 0; k < kFramesPerRead; ++k)
                times[size_t(k)] = (double(b) * kFramesPerRead + k) * 0.001;
            channel.AddPoints(times.data(), values.data(), kFramesPerRead, 9.81f);
        }
        std::printf("  window of %5d points: %6.2f us per batch of %d points\n", points,
                    timer.nsecsElapsed() / 1e3 / batches, kFramesPerRead);
    }
}

int Direct(qint64 frames, bool csv)
{
    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(dir.path());
    config->SetSensorId(QStringLiteral("Bench"));
    auto* sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    config->SetSensor(sensor);
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    QObject::connect(sensor, &Sensor::DataOperated, store, &SensorTestData::AddSensorLineData, Qt::DirectConnection);
    if (csv)
        store->StartRecordRealData();
    CCycleBuffer ring(360000);
    FrameSource source;
    std::vector<unsigned char> block(15000);
    CALLGRIND_START_INSTRUMENTATION;
    while (source.Count < frames) {
        const QByteArray bytes = source.Next(int(std::min<qint64>(kFramesPerRead, frames - source.Count)));
        ring.WriteQbyteArray(bytes);
        while (ring.GetLength() > 100) {
            const unsigned int n = ring.Read(block.data(), 15000);
            sensor->OperateReadData(new QByteArray(reinterpret_cast<const char*>(block.data()), int(n)));
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    if (csv)
        store->StopRecordRealData();
    std::printf("direct: %lld frames%s\n", frames, csv ? " with CSV" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("direct"))
        return Direct(args.at(2).toLongLong(), args.size() >= 4 && args.at(3) == QLatin1String("csv"));

    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(dir.path());
    config->SetSensorId(QStringLiteral("Bench"));
    auto* sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    sensor->SetConnectType(kConnectTcp);
    config->SetSensor(sensor);
    // Counts what reaches the store; connected first, so it runs before the store frees the list.
    QObject::connect(sensor, &Sensor::DataOperated, sensor,
                     [](QList<SensorLineData>* lines) { Delivered.fetch_add(lines->size()); }, Qt::DirectConnection);
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData::GetInstance()->UpdateElements();
    controller->SettingOk();
    StubTransport::Install(kConnectTcp, []() {
        auto source = std::make_shared<BenchSource>(RequestedFrames, RequestedRate, RequestedSeconds);
        Current = source;
        auto script = std::make_shared<StubScript>();
        script->readSource = [source] { return source->Read(); };
        return script;
    });

    std::printf("Chart window, one channel:\n");
    ChartWindowCost();
    std::printf("Sample road, six channels, 5000-point chart windows, %d frames per read\n", kFramesPerRead);
    Run(controller, 200000, 0, false);  // warm-up
    for (const bool csv : {false, true}) {
        // Saturated: the producer outruns the road for 3 s; what arrives is the road's rate.
        const RunResult saturated = Run(controller, qint64(1) << 40, 0, csv, 3.0);
        Print(csv ? "saturated, CSV recording" : "saturated, no recording", saturated);
        const double capacity = saturated.delivered / saturated.seconds;
        // The target rate, then shares of the saturated rate, each for about 4 s.
        const double target = csv ? 300000 : 1000000;
        for (const double rate : {target, 0.5 * capacity, 0.8 * capacity}) {
            const RunResult paced = Run(controller, qint64(rate * 4.0), rate, csv);
            Print(qPrintable(QStringLiteral("paced at %1/s%2").arg(rate, 0, 'f', 0)
                                 .arg(csv ? QStringLiteral(", CSV") : QString())),
                  paced);
        }
    }
    std::printf("memory over 10,000,000 frames at 1,600,000 frames/s, no recording:\n");
    std::printf("  at start:                   VmRSS %6ld kB, VmHWM %6ld kB\n", StatusKb("VmRSS:"), StatusKb("VmHWM:"));
    const RunResult longRun = Run(controller, 10000000, 1600000, false, 0, {1000000, 2000000, 5000000, 10000000});
    Print("10 million frames", longRun);
    std::fflush(stdout);
    std::_Exit(0);  // the controller's threads live for the whole process
}
