// Throughput of the sample road: from a transport's SensorDataRead through the ring buffer,
// the block consumer and the six-channel parser into the test-data store (chart windows of
// 5000 points, optionally the real-time CSV file).
//
//   bench_road                 without and with CSV: the road's rate flat out behind a
//                              flow-controlled source, a flood with no flow control, paced runs
//                              at 50 % and 80 % of the road's rate (flow-controlled: these claim
//                              no loss, and the program exits 1 when one loses a frame) and one
//                              at the target rate without flow control, as a datagram link
//                              (its losses are reported, not claimed); memory over 10 million
//                              frames; then the instruction counts of the road under callgrind
//   bench_road direct N [csv]  the same pieces called in one thread for N frames: their rate,
//                              and for valgrind --tool=callgrind --instr-atstart=no the
//                              instructions (Ir / N = per frame)
//
// A flow-controlled source keeps at most a ring's worth of frames on the road (sent and not yet
// parsed), as a link that reads only what the ring can take: the ring never drops, and the
// source is slowed to the road's own rate. Without it, the source writes into the ring whatever
// the ring's state, and the ring drops and counts what does not fit.
//
// Every sample that reaches the store is checked against the frame it claims to be: a sample
// made of the bytes of two frames (time from one, values from another, as a byte gap in the
// ring can make) counts as a hybrid. Build in Release without sanitizers.

#include "BenchSummary.h"
#include "LinkBench.h"
#include "CycleBuffer.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "StubTransport.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cmath>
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
constexpr int kRingBytes = 360000;  // the controller's ring
constexpr qint64 kRingFrames = kRingBytes / kFrameSize;

// Frames of the current run that reached the store, and those made of two frames' bytes.
std::atomic<qint64> Delivered{0};
std::atomic<qint64> Hybrids{0};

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
    // Value i of frame number k: varies from frame to frame, exact in single precision.
    static float Value(qint64 k, int i) { return float((quint32(k) * 2654435761u >> (8 + i)) & 0xFFFF) * 0.01f - 300.0f; }
    // Frame number k is kept in the temperature (low 20 bits) and value 5 (the rest).
    static qint64 Number(const SensorLineData& s)
    {
        return qint64(s.values.value(5)) * (qint64(1) << 20) + qint64(s.temperature);
    }
    // The sample's fields all belong to the frame it names.
    static bool Whole(const SensorLineData& s)
    {
        if (s.values.size() != 6)
            return false;
        const qint64 k = Number(s);
        for (int i = 0; i < 5; ++i)
            if (s.values.at(i) != Value(k, i))
                return false;
        return std::fabs(s.time - double(float(double(k + 1) * 0.001))) < 0.05;
    }
    QByteArray Next(int frames)
    {
        QByteArray out(frames * kFrameSize, Qt::Uninitialized);
        for (int f = 0; f < frames; ++f) {
            char* frame = Chunk.data() + f * kFrameSize;
            const float t = float(double(Count + 1) * 0.001);
            std::memcpy(frame + 1, &t, 4);
            for (int i = 0; i < 5; ++i) {
                const float v = Value(Count, i);
                std::memcpy(frame + 5 + 4 * i, &v, 4);
            }
            const float high = float(Count >> 20);
            std::memcpy(frame + 25, &high, 4);
            const float low = float(Count & 0xFFFFF);
            std::memcpy(frame + 29, &low, 4);
            ++Count;
        }
        std::memcpy(out.data(), Chunk.data(), size_t(out.size()));
        return out;
    }
    qint64 Count = 0;

private:
    std::vector<char> Chunk;
};

// Streams a given number of frames, flat out or paced to a frame rate, with or without flow
// control: the reads of the stub transport the controller makes for each run.
class BenchSource
{
public:
    BenchSource(qint64 frames, double rate, double seconds, bool flowControl)
        : Frames(frames), Rate(rate), Seconds(seconds), FlowControl(flowControl)
    {
    }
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
        if (TimeIsUp())
            return {};
        if (Rate > 0) {
            const auto due = Start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(double(Source.Count) / Rate));
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    due - now, std::chrono::milliseconds(50)));
        }
        const int n = int(std::min<qint64>(kFramesPerRead, Frames - Source.Count));
        // Sent only when the ring can take it, whatever the rest of the road still holds.
        while (FlowControl && Source.Count + n - Delivered.load() > kRingFrames) {
            if (TimeIsUp())
                return {};
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        QByteArray bytes = Source.Next(n);
        Produced.store(Source.Count);
        return bytes;
    }

private:
    bool TimeIsUp()
    {
        if (Seconds <= 0 || std::chrono::steady_clock::now() - Start <= std::chrono::duration<double>(Seconds))
            return false;
        Frames = Source.Count;
        Done.store(true);
        return true;
    }

    qint64 Frames;
    double Rate;
    double Seconds;
    bool FlowControl;
    FrameSource Source;
    std::chrono::steady_clock::time_point Start;
};

std::shared_ptr<BenchSource> Current;
double RequestedRate = 0;
qint64 RequestedFrames = 0;
double RequestedSeconds = 0;
bool RequestedFlowControl = true;

using LinkBench::StatusKb;

struct RunResult
{
    qint64 produced;
    qint64 delivered;
    double seconds;
    quint64 dropped;  // bytes the ring refused
    qint64 hybrids;
};

// One run through the controller's threads: `frames` frames (or as many as `seconds` allow),
// flat out or at `rate`, with or without flow control; prints memory at the given frame counts.
RunResult Run(MeasureController* controller, qint64 frames, double rate, bool flowControl, bool csv,
              double seconds = 0, QList<qint64> memoryAt = {})
{
    SensorTestData* store = SensorTestData::GetInstance();
    Delivered.store(0);
    Hybrids.store(0);
    RequestedFrames = frames;
    RequestedRate = rate;
    RequestedSeconds = seconds;
    RequestedFlowControl = flowControl;
    const quint64 droppedBefore = controller->GetDroppedBytes();
    if (csv && !store->StartRecordRealData())
        std::fprintf(stderr, "cannot open the CSV file\n");
    const QString csvPath = csv ? store->GetRecordFilePath() : QString();
    // A new measurement replaces the running transport once the old one has gone: wait for the
    // new one (its source is the run's), not for the old one that is still connected.
    const std::shared_ptr<BenchSource> previous = Current;
    controller->StartMeasure();
    QElapsedTimer connecting;
    connecting.start();
    while (Current == previous || !controller->IsConnect()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (connecting.elapsed() > 10000) {
            std::fprintf(stderr, "the stub transport did not connect within 10 s\n");
            std::exit(1);
        }
    }
    QElapsedTimer timer;
    timer.start();
    controller->StartAcquireRealData();
    qint64 last = -1;
    QElapsedTimer idle;
    idle.start();
    while (true) {
        // Looks once a millisecond: a bench thread spinning here would take a core from the road.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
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
    const qint64 produced = Current->Produced.load();
    const qint64 delivered = Delivered.load();
    const bool complete = delivered >= produced;
    // Until the last frame arrived: a run that lost frames waited for ones that never came.
    const double elapsed = (timer.nsecsElapsed() - (complete ? 0 : idle.nsecsElapsed())) / 1e9;
    const RunResult result{produced, delivered, elapsed, controller->GetDroppedBytes() - droppedBefore,
                           Hybrids.load()};
    if (csv) {
        store->StopRecordRealData();
        QFile::remove(csvPath);  // a flat-out run writes a gigabyte or more
    }
    controller->StopAcquireRealData();
    return result;
}

void Print(const char* what, const RunResult& r)
{
    std::printf("%-36s %9lld of %9lld frames in %5.2f s: %9.0f frames/s, %9lld frames lost, %11llu bytes dropped "
                "by the ring, %lld hybrid samples\n",
                what, r.delivered, r.produced, r.seconds, r.delivered / r.seconds, r.produced - r.delivered,
                static_cast<unsigned long long>(r.dropped), r.hybrids);
    std::fflush(stdout);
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
    qint64 stored = 0;  // every frame must reach the store, or the rate means nothing
    QObject::connect(sensor, &Sensor::DataOperated, sensor, [&stored](QList<SensorLineData>* lines) { stored += lines->size(); },
                     Qt::DirectConnection);
    QObject::connect(sensor, &Sensor::DataOperated, store, &SensorTestData::AddSensorLineData, Qt::DirectConnection);
    if (csv)
        store->StartRecordRealData();
    CCycleBuffer ring(360000);
    FrameSource source;
    std::vector<unsigned char> block(15000);
    // The reads are made beforehand: only the road is counted.
    std::vector<QByteArray> reads;
    while (source.Count < frames)
        reads.push_back(source.Next(int(std::min<qint64>(kFramesPerRead, frames - source.Count))));
    QElapsedTimer timer;
    timer.start();
    CALLGRIND_START_INSTRUMENTATION;
    for (const QByteArray& bytes : reads) {
        ring.WriteQbyteArray(bytes);
        while (ring.GetLength() > 100) {
            const unsigned int n = ring.Read(block.data(), 15000);
            sensor->OperateReadData(new QByteArray(reinterpret_cast<const char*>(block.data()), int(n)));
        }
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (csv)
        store->StopRecordRealData();
    std::printf("the road in one thread, %lld frames%s: %.0f frames/s, %lld stored\n", frames, csv ? ", CSV" : "",
                frames / seconds, stored);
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
    QObject::connect(
        sensor, &Sensor::DataOperated, sensor,
        [](QList<SensorLineData>* lines) {
            qint64 hybrids = 0;
            for (const SensorLineData& s : qAsConst(*lines))
                hybrids += FrameSource::Whole(s) ? 0 : 1;
            Hybrids.fetch_add(hybrids);
            Delivered.fetch_add(lines->size());
        },
        Qt::DirectConnection);
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData::GetInstance()->UpdateElements();
    controller->SettingOk();
    StubTransport::Install(kConnectTcp, []() {
        auto source =
            std::make_shared<BenchSource>(RequestedFrames, RequestedRate, RequestedSeconds, RequestedFlowControl);
        Current = source;
        auto script = std::make_shared<StubScript>();
        script->readSource = [source] { return source->Read(); };
        return script;
    });

    std::printf("Chart window, one channel:\n");
    ChartWindowCost();
    std::printf("Sample road, six channels, 5000-point chart windows, %d frames per read; load average %s\n",
                kFramesPerRead, qPrintable(LinkBench::LoadAverage()));
    // A flow-controlled run must lose nothing: every frame sent reaches the store.
    bool claimsHeld = true;
    auto claim = [&](const RunResult& r) {
        if (r.produced == r.delivered && r.dropped == 0)
            return;
        std::printf("  ^ this run claims no loss and lost %lld frames\n", r.produced - r.delivered);
        claimsHeld = false;
    };
    claim(Run(controller, 200000, 0, true, false));  // warm-up
    qint64 floodHybrids = 0;
    qint64 floodSamples = 0;
    for (const bool csv : {false, true}) {
        const QString recording = csv ? QStringLiteral(", CSV") : QString();
        // The road's rate: a flow-controlled source that is always ahead of it, for 3 s.
        const RunResult flat = Run(controller, qint64(1) << 40, 0, true, csv, 3.0);
        Print(qPrintable(QStringLiteral("flat out, flow-controlled%1").arg(recording)), flat);
        claim(flat);
        floodHybrids += flat.hybrids;
        const double capacity = flat.delivered / flat.seconds;
        // A source that never waits: the ring drops what does not fit; every sample that gets
        // through must still be whole.
        const RunResult flood = Run(controller, qint64(1) << 40, 0, false, csv, 3.0);
        Print(qPrintable(QStringLiteral("flood, no flow control%1").arg(recording)), flood);
        floodHybrids += flood.hybrids;
        floodSamples += flood.delivered;
        // Shares of the road's rate, flow-controlled, each for about 4 s: the road keeps pace and
        // loses nothing. Then the target rate without flow control, as over a datagram link:
        // the ring holds only milliseconds of it, so a parser kept from running longer than that
        // (a busy machine) loses frames, which the ring counts.
        const double target = csv ? 300000 : 1000000;
        const struct
        {
            double rate;
            bool flowControl;
        } paces[] = {{0.5 * capacity, true}, {0.8 * capacity, true}, {target, false}};
        for (const auto& pace : paces) {
            const RunResult paced = Run(controller, qint64(pace.rate * 4.0), pace.rate, pace.flowControl, csv);
            Print(qPrintable(QStringLiteral("paced at %1/s%2%3")
                                 .arg(pace.rate, 0, 'f', 0)
                                 .arg(recording)
                                 .arg(pace.flowControl ? QStringLiteral(", flow-controlled")
                                                       : QStringLiteral(", no flow control"))),
                  paced);
            floodHybrids += paced.hybrids;
            if (pace.flowControl) {
                std::printf("  kept pace: %.3f of the rate asked for\n", paced.delivered / paced.seconds / pace.rate);
                claim(paced);
            } else {
                std::printf("  the ring holds %.1f ms of this stream\n", 1000.0 * kRingFrames / pace.rate);
            }
        }
    }
    std::printf("memory over 10,000,000 frames at 1,600,000 frames/s, flow-controlled, no recording:\n");
    std::printf("  at start:                   VmRSS %6ld kB, VmHWM %6ld kB\n", StatusKb("VmRSS:"), StatusKb("VmHWM:"));
    const RunResult longRun = Run(controller, 10000000, 1600000, true, false, 0, {1000000, 2000000, 5000000, 10000000});
    Print("10 million frames", longRun);
    claim(longRun);
    floodHybrids += longRun.hybrids;
    // The same pieces in one thread, no hand-over between threads: what the road's rate would
    // be if the parser's thread had a core of its own all the time.
    for (const QStringList& args : {QStringList{QStringLiteral("direct"), QStringLiteral("2000000")},
                                    QStringList{QStringLiteral("direct"), QStringLiteral("2000000"), QStringLiteral("csv")}}) {
        QProcess direct;
        direct.start(QCoreApplication::applicationFilePath(), args);
        direct.waitForFinished(120000);
        std::printf("%s", direct.readAllStandardOutput().constData());
    }
    std::printf("load average %s\n", qPrintable(LinkBench::LoadAverage()));

    // The stable figures: instructions of the road in one thread, without and with CSV.
    const qint64 measured = 200000;
    const double plain = BenchSummary::CallgrindInstructions({QStringLiteral("direct"), QString::number(measured)});
    const double csv =
        BenchSummary::CallgrindInstructions({QStringLiteral("direct"), QString::number(measured), QStringLiteral("csv")});
    bool met = true;
    if (plain < 0 || csv < 0) {
        std::printf("callgrind run failed or valgrind missing: no instruction counts\n");
        met = false;
    } else {
        met = BenchSummary::Goal("road instructions per frame, no CSV", plain / measured, 600, "instr") && met;
        // Eight numbers per line: time, temperature and six values.
        met = BenchSummary::Goal("CSV instructions per number", (csv - plain) / (measured * 8.0), 60, "instr") && met;
    }
    met = BenchSummary::Goal("hybrid samples under flood", double(floodHybrids), 0, "samples") && met;
    std::printf("  (%lld samples checked)\n", floodSamples);
    met = BenchSummary::Goal("flow-controlled runs that lost frames", claimsHeld ? 0 : 1, 0, "runs") && met;
    std::fflush(stdout);
    std::_Exit(met ? 0 : 1);  // the controller's threads live for the whole process
}
