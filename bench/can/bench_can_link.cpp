// The CAN link's receive path from the simulated bus into the store:
//   1. the path alone: CAN frames per second through the link's read (P56 and joined frames);
//   2. through the controller, ring buffer and parser into the store, at rising frame rates on
//      a bus clock that keeps pace with real time: frames delivered, gaps, bytes dropped;
//   3. CPU share of the whole process while a 1 kHz P19 stream runs in real time.
// Run from a Release build without sanitizers: bench_can_link [seconds-at-1kHz]
//   bench_can_link path <frames>     the path alone, for callgrind

#include "BenchSummary.h"
#include "CanCommunicate.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SimulatedCanBus.h"
#include "SimulatedCanSensor.h"
#include "SystemConfig.h"
#include "can/CanReceivePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <time.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// CPU time of the process and of each thread, to the nanosecond (the scheduler's own count,
// not the sampled ticks, which overcharge threads that wake on the timer).
double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

QMap<QString, double> ThreadCpuSeconds()
{
    QMap<QString, double> cpu;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromLatin1(comm.readAll()).trimmed();
        cpu[name] += stat.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    return cpu;
}

void Spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool SpinUntil(Done done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// A device streaming prepared frames as fast as the bus clock lets it: P19 CrcFrame12 frames
// (8 + 4 bytes) or 36-byte frames (8, 8, 8, 8, 4) whose last value counts the samples. It
// answers the system-information request and obeys start and stop.
class StreamNode : public SimulatedCanNode
{
public:
    StreamNode(bool p19, double framesPerSecond) : P19(p19), Rate(framesPerSecond)
    {
        constexpr int kSamples = 4096;
        for (int n = 0; n < kSamples; ++n) {
            QByteArray sample;
            if (P19) {
                // Counter n ms, a value near rest with some noise, status 0.
                sample.resize(12);
                const uint32_t ms = uint32_t(n);
                sample[0] = char(ms & 0xFF);
                sample[1] = char((ms >> 8) & 0xFF);
                sample[2] = char((ms >> 16) & 0xFF);
                sample[3] = 0;
                qToLittleEndian<qint32>(qint32(2633000 + (n * 7919) % 401 - 200), sample.data() + 4);
                sample[8] = sample[9] = 0;
                const unsigned short crc = ModRTU_CRC(reinterpret_cast<unsigned char*>(sample.data()), 10) & 0xFFFC;
                sample[10] = char(crc & 0xFF);
                sample[11] = char(crc >> 8);
            } else {
                sample.fill('\0', 36);
                sample[0] = char(0xA5);
                qToLittleEndian<float>(float(n) * 0.001f, sample.data() + 1);
                for (int k = 0; k < 5; ++k)
                    qToLittleEndian<float>(0.5f * float(k) + 0.001f * float((n * 31 + k) % 97), sample.data() + 5 + 4 * k);
                sample[35] = 0x0D;
            }
            for (int at = 0; at < sample.size(); at += 8)
                Ring.push_back(MakeCanFrame(0x015, sample.constData() + at, std::min(8, sample.size() - at)));
        }
        PerSample = P19 ? 2 : 5;
    }

    uint64_t Sent() const { return SentFrames; }

    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override
    {
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data), frame.len);
        if (bytes == QByteArray::fromHex("C0FAFAC0")) {
            const QByteArray info = QByteArray::fromHex(P19 ? "C0FA13000102030 4C0" : "C0FA11010102030 4C0");
            Replies.push_back(MakeCanFrame(0x015, info.constData(), 8));
            Replies.push_back(MakeCanFrame(0x015, info.constData() + 8, 1));
        } else if (bytes == QByteArray::fromHex("C02020C0") || (bytes.size() == 3 && uchar(bytes[0]) == 0x8A && bytes[2] != 0)) {
            Streaming = true;
            StartUs = nowUs;
            Emitted = 0;
        } else if (bytes == QByteArray::fromHex("C02121C0") || bytes == QByteArray::fromHex("8A0000")) {
            Streaming = false;
        }
    }
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override
    {
        for (const CanBusFrame& f : Replies)
            out.push_back(f);
        Replies.clear();
        if (!Streaming)
            return;
        uint64_t due = Emitted + 64;
        if (Rate > 0)
            due = std::min<uint64_t>(due, uint64_t(double(nowUs - StartUs) * Rate / 1e6));
        for (; Emitted < due; ++Emitted) {
            CanBusFrame frame = Ring[Emitted % Ring.size()];
            if (!P19 && Emitted % uint64_t(PerSample) == 3) {
                // The last value counts the samples: bytes 25-28 of the sample are bytes 1-4
                // of its fourth piece.
                qToLittleEndian<float>(float((Emitted / uint64_t(PerSample)) % 16777216u), frame.data + 1);
            }
            out.push_back(frame);
            ++SentFrames;
        }
    }
    int64_t NextEventUs(int64_t nowUs) override
    {
        if (!Replies.empty())
            return nowUs;
        if (!Streaming)
            return -1;
        if (Rate <= 0)
            return nowUs;
        // Batches of 32 frames.
        return StartUs + int64_t(double(Emitted + 32) * 1e6 / Rate);
    }

private:
    bool P19;
    double Rate;
    int PerSample = 2;
    std::vector<CanBusFrame> Ring;
    std::vector<CanBusFrame> Replies;
    bool Streaming = false;
    int64_t StartUs = 0;
    uint64_t Emitted = 0;
    uint64_t SentFrames = 0;
};

class PathProbe : public CanCommunicate
{
public:
    using CanCommunicate::ReadSensorData;
    using CanCommunicate::SensorConnect;
    using CanCommunicate::StartAcquireData;
};

Sensor* SetUpSensor()
{
    static SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    CanConnectPara* para = sensor.GetCanPara();
    para->device_type = 4;
    para->device_index = 0;
    para->host_id = 0x010;
    para->device_id = 0x015;
    para->baud_rate = 1000000;
    sensor.SetConnectType(kConnectCan);
    SystemConfig::GetInstance()->SetSensor(&sensor);
    return &sensor;
}

// CAN frames per second through the link's read alone.
double PathRate(bool p19, uint64_t frames)
{
    SimulatedCanBus bus;
    bus.SetRecording(false);
    bus.AddAdapter(0);
    StreamNode node(p19, 0);
    bus.Attach(&node);
    bus.Install();
    double rate = 0;
    {
        PathProbe link;
        if (!link.SensorConnect())
            return 0;
        link.StartAcquireData();
        QElapsedTimer timer;
        timer.start();
        uint64_t bytes = 0;
        CALLGRIND_START_INSTRUMENTATION;
        while (node.Sent() < frames)
            bytes += uint64_t(link.ReadSensorData().size());
        CALLGRIND_STOP_INSTRUMENTATION;
        rate = double(node.Sent()) / (timer.nsecsElapsed() * 1e-9);
        std::printf("  path %s: %llu CAN frames, %llu samples out, %.0f CAN frames/s\n", p19 ? "P56 (CrcFrame12)" : "proto1 (joined)",
                    static_cast<unsigned long long>(node.Sent()), static_cast<unsigned long long>(bytes / 36), rate);
    }
    bus.Detach(&node);
    return rate;
}

struct Arrivals
{
    QMutex lock;
    qint64 count = 0;
    qint64 gaps = 0;
    qint64 last = -1;
    bool counting = false;

    void Add(const QList<SensorLineData>& lines)
    {
        QMutexLocker locker(&lock);
        for (const SensorLineData& line : lines) {
            if (counting) {
                const qint64 index = qint64(std::llround(double(line.values.value(5))));
                if (last >= 0 && index != last + 1)
                    ++gaps;
                last = index;
            }
            ++count;
        }
    }
    void Reset(bool byIndex)
    {
        QMutexLocker locker(&lock);
        count = gaps = 0;
        last = -1;
        counting = byIndex;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "path") {
        SetUpSensor();
        PathRate(argc < 4 || QByteArray(argv[3]) != "proto1", uint64_t(atoll(argv[2])));
        return 0;
    }
    // "cpu <seconds>": only the 1 kHz run, for a profiler.
    const bool cpuOnly = argc > 2 && QByteArray(argv[1]) == "cpu";
    const int cpuSeconds = qMax(1, cpuOnly ? atoi(argv[2]) : (argc > 1 ? atoi(argv[1]) : 5));
    Sensor* sensor = SetUpSensor();

    double p56 = 0;
    double proto1 = 0;
    if (!cpuOnly) {
        std::printf("1. The receive path alone (no controller, bus clock unbounded)\n");
        p56 = PathRate(true, 4000000);
        proto1 = PathRate(false, 4000000);
        std::fflush(stdout);
    }

    QTemporaryDir dir;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensorId(QStringLiteral("BENCH"));
    config->SetFilePath(dir.path());
    config->SetOutMs(1);
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData::GetInstance()->UpdateElements();
    Arrivals arrivals;
    QObject::connect(sensor, &Sensor::DataOperated, sensor, [&](QList<SensorLineData>* lines) { arrivals.Add(*lines); },
                     Qt::DirectConnection);
    controller->SettingOk();

    // Connects through the controller to the device on a fresh bus that keeps pace with real
    // time, and lets go of it again.
    auto connectTo = [&](SimulatedCanBus& bus, SimulatedCanNode& device) {
        bus.SetRecording(false);
        bus.AddAdapter(0);
        bus.Attach(&device);
        bus.SetPace(1);
        bus.Install();
        controller->StartMeasure();
        if (SpinUntil([&] { return controller->IsConnect(); }, 15000))
            return true;
        std::fprintf(stderr, "no connection\n");
        return false;
    };
    auto disconnectFrom = [&](SimulatedCanBus& bus, SimulatedCanNode& device) {
        controller->StopAcquireRealData();
        controller->StopMeasure();
        SpinUntil([&] { return !controller->IsConnect() && !bus.AdapterOpen(0); }, 10000);
        bus.Detach(&device);
    };

    double best = 0;
    std::vector<double> rates{250000, 500000, 1000000, 2000000, 4000000};
    if (cpuOnly)
        rates.clear();
    else
        std::printf("2. Through the controller into the store, the bus clock keeping pace with real time\n");
    for (double rate : rates) {
        SimulatedCanBus bus;
        StreamNode node(false, rate);
        if (!connectTo(bus, node))
            return 1;
        const quint64 dropped0 = controller->GetDroppedBytes();
        arrivals.Reset(true);
        controller->StartAcquireRealData();
        Spin(300);
        arrivals.Reset(true);
        const uint64_t sent0 = node.Sent();
        QElapsedTimer wall;
        wall.start();
        Spin(2000);
        const double seconds = wall.elapsed() / 1000.0;
        const uint64_t sent = node.Sent() - sent0;
        qint64 samples, gaps;
        {
            QMutexLocker locker(&arrivals.lock);
            samples = arrivals.count;
            gaps = arrivals.gaps;
        }
        const quint64 dropped = controller->GetDroppedBytes() - dropped0;
        const uint64_t overrun = bus.AdapterDropped(0);
        const double delivered = double(samples) * 5 / seconds;
        std::printf("  asked %8.0f CAN frames/s: sent %8.0f/s, %8.0f CAN frames/s (%7.0f samples/s) into the store, "
                    "%lld gaps, %llu bytes dropped by the ring, %llu frames by the adapter\n",
                    rate, double(sent) / seconds, delivered, double(samples) / seconds, static_cast<long long>(gaps),
                    static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(overrun));
        std::fflush(stdout);
        if (gaps == 0 && dropped == 0 && overrun == 0)
            best = std::max(best, delivered);
        disconnectFrom(bus, node);
    }

    std::printf("3. CPU share of a 1 kHz P19 stream in real time (the simulator runs in the transport thread)\n");
    double cpuShare = 0;
    {
        SimulatedCanBus bus;
        SimCanProfile profile;
        profile.device.platformId = 19;
        profile.device.baseProto = 0;
        profile.device.outputRateHz = 1000;
        SimulatedCanSensor device(profile);
        if (!connectTo(bus, device))
            return 1;
        arrivals.Reset(false);
        controller->StartAcquireRealData();
        Spin(1000);
        const double cpu0 = ProcessCpuSeconds();
        const double bus0 = bus.CpuSeconds();
        const QMap<QString, double> threads0 = ThreadCpuSeconds();
        qint64 count0;
        {
            QMutexLocker locker(&arrivals.lock);
            count0 = arrivals.count;
        }
        QElapsedTimer wall;
        wall.start();
        Spin(cpuSeconds * 1000);
        const double seconds = wall.elapsed() / 1000.0;
        const double busShare = 100.0 * (bus.CpuSeconds() - bus0) / seconds;
        const double processShare = 100.0 * (ProcessCpuSeconds() - cpu0) / seconds;
        cpuShare = processShare - busShare;
        qint64 count1;
        {
            QMutexLocker locker(&arrivals.lock);
            count1 = arrivals.count;
        }
        std::printf("  %.0f samples/s into the store, CPU of one core: process %.2f %%, simulated adapter and sensor "
                    "%.2f %%, program %.2f %%\n",
                    double(count1 - count0) / seconds, processShare, busShare, cpuShare);
        const QMap<QString, double> threads1 = ThreadCpuSeconds();
        for (auto it = threads1.begin(); it != threads1.end(); ++it)
            std::printf("    thread %-16s %.2f %%\n", qPrintable(it.key()),
                        100.0 * (it.value() - threads0.value(it.key())) / seconds);
        // What waking up costs on this machine, for comparison: a thread that does nothing but
        // sleep 10 ms at a time.
        double idle = 0;
        std::thread sleeper([&idle] {
            timespec a, b;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            for (int i = 0; i < 200; ++i)
                QThread::msleep(10);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            idle = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
        });
        QElapsedTimer idleWall;
        idleWall.start();
        sleeper.join();
        std::printf("    (a bare thread waking every 10 ms uses %.2f %% here, %.0f us a wake-up)\n",
                    100.0 * idle / (idleWall.elapsed() / 1000.0), idle / 200 * 1e6);
        disconnectFrom(bus, device);
    }

    if (cpuOnly) {
        BenchSummary::Goal("program CPU share at 1 kHz", cpuShare, 2.0, "%");
        return 0;
    }
    // The stable figure: instructions of the P56 path under callgrind, the simulated adapter
    // and device included (they stand in for the driver and the bus).
    const double instructions = BenchSummary::CallgrindInstructions({QStringLiteral("path"), QStringLiteral("200000")});
    if (instructions > 0)
        std::printf("callgrind: %.0f instructions a CAN frame through the P56 path (simulated adapter included)\n",
                    instructions / 200000);
    BenchSummary::Goal("CAN frames/s through the receive path alone (P56)", p56, 1e6, "frames/s", true);
    BenchSummary::Goal("CAN frames/s through the receive path alone (proto1)", proto1, 1e6, "frames/s", true);
    BenchSummary::Goal("CAN frames/s into the store without loss", best, 1e6, "frames/s", true);
    BenchSummary::Goal("program CPU share at 1 kHz", cpuShare, 2.0, "%");
    return 0;
}
