// The CAN and CAN FD links' receive path from the simulated bus into the store:
//   1. the path alone: frames per second through the link's read (CAN: P56 and joined frames;
//      CAN FD: one 36-byte sample a frame);
//   2. through the controller, ring buffer and parser into the store, at rising frame rates on
//      a bus clock that keeps pace with real time: frames delivered, gaps, bytes dropped;
//   3. CPU share of the whole process while a 1 kHz stream (CAN: P19; CAN FD) runs in real time.
// Run from a Release build without sanitizers: bench_can_link [seconds-at-1kHz]
//   bench_can_link path <frames> [proto1|fd]    the path alone, for callgrind

#include "BenchSummary.h"
#include "LinkBench.h"
#include "CanCommunicate.h"
#include "CanfdCommunicate.h"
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
using LinkBench::ProcessCpuSeconds;

using LinkBench::Spin;
using LinkBench::SpinUntil;
using LinkBench::ThreadCpuSeconds;

// How a streaming device sends its samples.
enum class Stream {
    P56,     // CAN: CrcFrame12 frames (8 + 4 bytes), P19
    Joined,  // CAN: 36-byte frames in CAN frames of 8, 8, 8, 8 and 4 bytes
    Fd,      // CAN FD: one 36-byte frame a CAN FD frame (padded to 48), 29-bit identifier
};

constexpr uint32_t kFdDevice = 0x18000015u | kCanEffFlag;

// A device streaming prepared frames as fast as the bus clock lets it; in the 36-byte forms the
// last value counts the samples. It answers the system-information request and obeys start
// and stop.
class StreamNode : public SimulatedCanNode
{
public:
    StreamNode(Stream kind, double framesPerSecond) : Kind(kind), Rate(framesPerSecond)
    {
        constexpr int kSamples = 4096;
        for (int n = 0; n < kSamples; ++n) {
            QByteArray sample;
            if (Kind == Stream::P56) {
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
            if (Kind == Stream::Fd) {
                CanBusFrame frame = MakeCanFdFrame(kFdDevice, sample.constData(), sample.size());
                frame.len = uint8_t(CanFdPaddedLength(sample.size()));
                Ring.push_back(frame);
                continue;
            }
            for (int at = 0; at < sample.size(); at += 8)
                Ring.push_back(MakeCanFrame(0x015, sample.constData() + at, std::min(8, sample.size() - at)));
        }
        PerSample = Kind == Stream::P56 ? 2 : Kind == Stream::Joined ? 5 : 1;
    }

    uint64_t Sent() const { return SentFrames; }
    int FramesPerSample() const { return PerSample; }

    void OnFrame(const CanBusFrame& frame, int64_t nowUs) override
    {
        const QByteArray bytes(reinterpret_cast<const char*>(frame.data), frame.len);
        if (bytes == QByteArray::fromHex("C0FAFAC0")) {
            const QByteArray info =
                QByteArray::fromHex(Kind == Stream::P56 ? "C0FA13000102030 4C0" : "C0FA11010102030 4C0");
            if (Kind == Stream::Fd) {
                CanBusFrame reply = MakeCanFdFrame(kFdDevice, info.constData(), info.size());
                reply.len = uint8_t(CanFdPaddedLength(info.size()));
                Replies.push_back(reply);
            } else {
                Replies.push_back(MakeCanFrame(0x015, info.constData(), 8));
                Replies.push_back(MakeCanFrame(0x015, info.constData() + 8, 1));
            }
        } else if (bytes == QByteArray::fromHex("C02020C0")
                   || (bytes.size() == 3 && uchar(bytes[0]) == 0x8A && (bytes[1] != 0 || bytes[2] != 0))) {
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
            // The last value counts the samples: bytes 25-28 of the sample, in the fourth
            // piece of a joined frame.
            if (Kind == Stream::Joined && Emitted % uint64_t(PerSample) == 3)
                qToLittleEndian<float>(float((Emitted / uint64_t(PerSample)) % 16777216u), frame.data + 1);
            else if (Kind == Stream::Fd)
                qToLittleEndian<float>(float(Emitted % 16777216u), frame.data + 25);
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
    Stream Kind;
    double Rate;
    int PerSample = 2;
    std::vector<CanBusFrame> Ring;
    std::vector<CanBusFrame> Replies;
    bool Streaming = false;
    int64_t StartUs = 0;
    uint64_t Emitted = 0;
    uint64_t SentFrames = 0;
};

template <typename Link>
class PathProbe : public Link
{
public:
    using Link::ReadSensorData;
    using Link::SensorConnect;
    using Link::StartAcquireData;
};

// The sensor model, its connection record set for CAN (classic adapter) or CAN FD.
Sensor* SetUpSensor(bool fd)
{
    static SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    CanConnectPara* para = sensor.GetCanPara();
    para->device_type = fd ? 42 : 4;
    para->device_index = 0;
    para->host_id = fd ? 0x18000010 : 0x010;
    para->device_id = fd ? 0x18000015 : 0x015;
    para->baud_rate = 1000000;
    para->data_baud_rate = 5000000;
    sensor.SetConnectType(fd ? kConnectCanfd : kConnectCan);
    SystemConfig::GetInstance()->SetSensor(&sensor);
    return &sensor;
}

const char* StreamName(Stream kind)
{
    switch (kind) {
    case Stream::P56:
        return "CAN P56 (CrcFrame12)";
    case Stream::Joined:
        return "CAN proto1 (joined)";
    case Stream::Fd:
        return "CAN FD (36-byte frames)";
    }
    return "";
}

template <typename Link>
double PathRateOf(Stream kind, uint64_t frames)
{
    SimulatedCanBus bus;
    bus.SetRecording(false);
    bus.AddAdapter(0);
    StreamNode node(kind, 0);
    bus.Attach(&node);
    bus.Install();
    double rate = 0;
    {
        PathProbe<Link> link;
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
        std::printf("  path %s: %llu frames, %llu samples out, %.0f frames/s\n", StreamName(kind),
                    static_cast<unsigned long long>(node.Sent()), static_cast<unsigned long long>(bytes / 36), rate);
    }
    bus.Detach(&node);
    return rate;
}

// Frames per second through the link's read alone.
double PathRate(Stream kind, uint64_t frames)
{
    SetUpSensor(kind == Stream::Fd);
    if (kind == Stream::Fd)
        return PathRateOf<CanfdCommunicate>(kind, frames);
    return PathRateOf<CanCommunicate>(kind, frames);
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

// CPU time over `seconds` of real time while a 1 kHz stream runs through the controller into
// the store, less what the simulated adapter and sensor spent; the threads' shares printed.
template <typename ConnectTo, typename DisconnectFrom>
double CpuShareAt1kHz(const SimCanProfile& profile, int seconds, Arrivals& arrivals, MeasureController* controller,
                      ConnectTo connectTo, DisconnectFrom disconnectFrom)
{
    SimulatedCanBus bus;
    SimulatedCanSensor device(profile);
    if (!connectTo(bus, device))
        return -1;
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
    Spin(seconds * 1000);
    const double elapsed = wall.elapsed() / 1000.0;
    const double busShare = 100.0 * (bus.CpuSeconds() - bus0) / elapsed;
    const double processShare = 100.0 * (ProcessCpuSeconds() - cpu0) / elapsed;
    const double share = processShare - busShare;
    qint64 count1;
    {
        QMutexLocker locker(&arrivals.lock);
        count1 = arrivals.count;
    }
    std::printf("  %.0f samples/s into the store, CPU of one core: process %.2f %%, simulated adapter and sensor "
                "%.2f %%, program %.2f %%\n",
                double(count1 - count0) / elapsed, processShare, busShare, share);
    const QMap<QString, double> threads1 = ThreadCpuSeconds();
    for (auto it = threads1.begin(); it != threads1.end(); ++it)
        std::printf("    thread %-16s %.2f %%\n", qPrintable(it.key()), 100.0 * (it.value() - threads0.value(it.key())) / elapsed);
    disconnectFrom(bus, device);
    return share;
}

// What waking up costs on this machine, for comparison: a thread that does nothing but sleep
// 10 ms at a time.
void PrintWakeUpCost()
{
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
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "path") {
        const QByteArray form = argc > 3 ? QByteArray(argv[3]) : QByteArray();
        PathRate(form == "fd" ? Stream::Fd : form == "proto1" ? Stream::Joined : Stream::P56, uint64_t(atoll(argv[2])));
        return 0;
    }
    // "cpu <seconds> [fd]": only the 1 kHz run, for a profiler.
    const bool cpuOnly = argc > 2 && QByteArray(argv[1]) == "cpu";
    const bool cpuFd = cpuOnly && argc > 3 && QByteArray(argv[3]) == "fd";
    const int cpuSeconds = qMax(1, cpuOnly ? atoi(argv[2]) : (argc > 1 ? atoi(argv[1]) : 5));

    double p56 = 0;
    double proto1 = 0;
    double fdPath = 0;
    if (!cpuOnly) {
        std::printf("1. The receive path alone (no controller, bus clock unbounded)\n");
        p56 = PathRate(Stream::P56, 4000000);
        proto1 = PathRate(Stream::Joined, 4000000);
        fdPath = PathRate(Stream::Fd, 2000000);
        std::fflush(stdout);
    }

    Sensor* sensor = SetUpSensor(false);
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

    // The best frame rate delivered into the store with nothing lost, of the rates asked.
    auto intoStore = [&](Stream kind, const std::vector<double>& rates) {
        SetUpSensor(kind == Stream::Fd);
        double best = 0;
        for (double rate : rates) {
            SimulatedCanBus bus;
            StreamNode node(kind, rate);
            if (!connectTo(bus, node))
                return -1.0;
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
            const double delivered = double(samples) * node.FramesPerSample() / seconds;
            std::printf("  %s, asked %8.0f frames/s: sent %8.0f/s, %8.0f frames/s (%7.0f samples/s) into the store, "
                        "%lld gaps, %llu bytes dropped by the ring, %llu frames by the adapter\n",
                        StreamName(kind), rate, double(sent) / seconds, delivered, double(samples) / seconds,
                        static_cast<long long>(gaps), static_cast<unsigned long long>(dropped),
                        static_cast<unsigned long long>(overrun));
            std::fflush(stdout);
            if (gaps == 0 && dropped == 0 && overrun == 0)
                best = std::max(best, delivered);
            disconnectFrom(bus, node);
        }
        return best;
    };

    double best = 0;
    double bestFd = 0;
    if (!cpuOnly) {
        std::printf("2. Through the controller into the store, the bus clock keeping pace with real time\n");
        best = intoStore(Stream::Joined, {250000, 500000, 1000000, 2000000, 4000000});
        bestFd = intoStore(Stream::Fd, {100000, 200000, 400000, 800000});
    }

    double cpuShare = 0;
    double cpuShareFd = 0;
    std::printf("3. CPU share of a 1 kHz stream in real time (the simulator runs in the transport thread)\n");
    if (!cpuFd) {
        SetUpSensor(false);
        SimCanProfile profile;
        profile.device.platformId = 19;
        profile.device.baseProto = 0;
        profile.device.outputRateHz = 1000;
        std::printf("  CAN, P19:\n");
        cpuShare = CpuShareAt1kHz(profile, cpuSeconds, arrivals, controller, connectTo, disconnectFrom);
    }
    if (!cpuOnly || cpuFd) {
        SetUpSensor(true);
        std::printf("  CAN FD, 36-byte frames:\n");
        cpuShareFd = CpuShareAt1kHz(CanFdSensorProfile(17, 1, 1000), cpuSeconds, arrivals, controller, connectTo,
                                    disconnectFrom);
    }
    PrintWakeUpCost();

    if (cpuOnly) {
        BenchSummary::Goal(cpuFd ? "CAN FD: program CPU share at 1 kHz" : "CAN: program CPU share at 1 kHz",
                           cpuFd ? cpuShareFd : cpuShare, 2.0, "%");
        return 0;
    }
    // The stable figures: instructions of the paths under callgrind, the simulated adapter and
    // device included (they stand in for the driver and the bus).
    const double p56Instructions = BenchSummary::CallgrindInstructions({QStringLiteral("path"), QStringLiteral("200000")});
    if (p56Instructions > 0)
        std::printf("callgrind: %.0f instructions a CAN frame through the P56 path (simulated adapter included)\n",
                    p56Instructions / 200000);
    const double fdInstructions =
        BenchSummary::CallgrindInstructions({QStringLiteral("path"), QStringLiteral("100000"), QStringLiteral("fd")});
    if (fdInstructions > 0)
        std::printf("callgrind: %.0f instructions a CAN FD frame (one sample) through the CAN FD path "
                    "(simulated adapter included)\n",
                    fdInstructions / 100000);
    BenchSummary::Goal("CAN frames/s through the receive path alone (P56)", p56, 1e6, "frames/s", true);
    BenchSummary::Goal("CAN frames/s through the receive path alone (proto1)", proto1, 1e6, "frames/s", true);
    BenchSummary::Goal("CAN frames/s into the store without loss", best, 1e6, "frames/s", true);
    BenchSummary::Goal("CAN: program CPU share at 1 kHz", cpuShare, 2.0, "%");
    BenchSummary::Goal("CAN FD frames/s through the receive path alone", fdPath, 1e6, "frames/s", true);
    // A CAN FD frame is a whole sample (36 bytes into the store, five times a classic frame's
    // share); a 5 Mbit/s data phase carries about 10,000 such frames a second.
    BenchSummary::Goal("CAN FD frames/s into the store without loss", bestFd, 1e5, "frames/s", true);
    BenchSummary::Goal("CAN FD: program CPU share at 1 kHz", cpuShareFd, 2.0, "%");
    return 0;
}
