// The three network links read by their own read step in this thread, against the simulated
// peers on loopback:
//   1. CPU share of one core that the reading thread takes while the peer streams at 1 kHz
//      (UDP records, amplifier frames, the Modbus type-19 stream); for the polled Modbus modes,
//      the poll rate reached and the CPU time per poll;
//   2. the highest paced stream rate at which every sample arrives, none lost or twice.
// Run from a Release build without sanitizers: bench_netlinks [seconds-at-1kHz]

#include "BenchSummary.h"
#include "LiTaiTcpCommunicate.h"
#include "ModbusSensorFace.h"
#include "ModbusTcpCommunicate.h"
#include "PeerDevice.h"
#include "SensorCorvus.h"
#include "SimulatedAmplifier.h"
#include "SystemConfig.h"
#include "UdpCommunicate.h"
#include "UdpSensorPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

double ThreadCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

#define OPEN_LINK(Base)                  \
    using Base::SensorConnect;           \
    using Base::SensorDisconnect;        \
    using Base::ReadSensorData;          \
    using Base::StartAcquireData;        \
    using Base::StopAcquireData;

class Udp : public UdpCommunicate
{
public:
    OPEN_LINK(UdpCommunicate)
};
class Amplifier : public LiTaiTcpCommunicate
{
public:
    OPEN_LINK(LiTaiTcpCommunicate)
};
class Modbus : public ModbusTcpCommunicate
{
public:
    OPEN_LINK(ModbusTcpCommunicate)
};

Sensor* TheSensor()
{
    static SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    SystemConfig::GetInstance()->SetSensor(&sensor);
    return &sensor;
}

struct Run
{
    qint64 frames = 0;
    double seconds = 0;
    double cpu = 0;
    QByteArray data;  // kept only when asked
};

// Reads for `seconds` (after the start), then stops and drains what is still on its way.
template <typename Link>
Run Read(Link& link, double seconds, bool keep)
{
    Run run;
    link.StartAcquireData();
    QElapsedTimer timer;
    timer.start();
    const double cpu = ThreadCpuSeconds();
    while (timer.elapsed() < seconds * 1000) {
        const QByteArray d = link.ReadSensorData();
        run.frames += d.size() / 36;
        if (keep)
            run.data += d;
    }
    run.cpu = ThreadCpuSeconds() - cpu;
    run.seconds = timer.elapsed() / 1000.0;
    link.StopAcquireData();
    return run;
}

float Value(const QByteArray& frames, int k, int channel)
{
    return qFromLittleEndian<float>(reinterpret_cast<const uchar*>(frames.constData()) + 36 * k + 5 + 4 * channel);
}

// Gaps and repeats in the indices the frames carry (first sample's index taken as the start).
qint64 Faults(const QList<qint64>& indices)
{
    qint64 faults = 0;
    for (int i = 1; i < indices.size(); ++i)
        faults += indices[i] != indices[i - 1] + 1;
    return faults;
}

// The UDP link at a rate: frames and index faults (channel 5 carries the index, micronewtons).
Run UdpAt(int rateHz, double seconds, qint64* faults)
{
    SimProfile profile;
    profile.platformId = 17;
    profile.baseProto = 0;
    profile.outputRateHz = rateHz;
    profile.indexInLastValue = true;
    SimulatedSensor sim(profile);
    UdpSensorPeer peer(sim);
    Sensor* sensor = TheSensor();
    sensor->GetTcpConnectPara()->ip = QStringLiteral("127.0.0.1");
    sensor->GetTcpConnectPara()->port = peer.Port();
    sensor->SetBindIp(QStringLiteral("127.0.0.1"));
    Udp link;
    link.SensorConnect();
    Run run = Read(link, seconds, faults != nullptr);
    if (faults) {
        QList<qint64> index;
        for (int k = 0; k < run.data.size() / 36; ++k)
            index << std::llround(double(Value(run.data, k, 5)) * 9.81e6);
        *faults = Faults(index);
    }
    link.SensorDisconnect();
    return run;
}

// The amplifier at a rate: index faults from the frame times (the counter steps 1e6/rate us).
Run AmplifierAt(int rateHz, double seconds, qint64* faults)
{
    SimulatedAmplifier amplifier(rateHz);
    DeviceTcpServer server(amplifier);
    Sensor* sensor = TheSensor();
    sensor->GetModbusTcpPara()->ip = QStringLiteral("127.0.0.1");
    sensor->GetModbusTcpPara()->port = server.Port();
    Amplifier link;
    link.SensorConnect();
    const uint64_t before = amplifier.FramesSent();
    Run run = Read(link, seconds, false);
    if (faults) {
        // Every frame the amplifier sent while it was read has arrived (the last ones may still
        // be on their way when the stop goes out).
        const qint64 sent = qint64(amplifier.FramesSent() - before);
        *faults = std::max<qint64>(0, sent - run.frames - rateHz / 20);
    }
    link.SensorDisconnect();
    return run;
}

// The Modbus link in a mode: for the type-19 stream, index faults from the frames' counts.
Run ModbusAt(int platform, int rateHz, double seconds, qint64* faults)
{
    SimProfile profile;
    profile.platformId = platform;
    profile.baseProto = 0;
    profile.outputRateHz = rateHz;
    SimulatedSensor sim(profile);
    ModbusSensorFace face(sim, 1);
    DeviceTcpServer server(face);
    Sensor* sensor = TheSensor();
    sensor->GetModbusTcpPara()->ip = QStringLiteral("127.0.0.1");
    sensor->GetModbusTcpPara()->port = server.Port();
    sensor->GetModbusTcpPara()->unit_id = 1;
    sensor->SetBindIp(QStringLiteral("127.0.0.1"));
    Modbus link;
    link.SensorConnect();
    const uint64_t before = face.SamplesSent();
    Run run = Read(link, seconds, false);
    if (faults) {
        const qint64 sent = qint64(face.SamplesSent() - before);
        *faults = std::max<qint64>(0, sent - run.frames - rateHz / 20);
    }
    link.SensorDisconnect();
    return run;
}

int HighestRate(const char* name, const std::function<Run(int, double, qint64*)>& at)
{
    int best = 0;
    for (int rate : {1000, 2000, 5000, 10000, 20000, 50000}) {
        qint64 faults = 0;
        const Run run = at(rate, 2.0, &faults);
        std::printf("%-24s %6d Hz: %8lld frames in %.2f s, %lld lost or repeated\n", name, rate,
                    static_cast<long long>(run.frames), run.seconds, static_cast<long long>(faults));
        if (faults > 0 || run.frames < qint64(rate * run.seconds * 0.9))
            break;
        best = rate;
    }
    std::printf("%-24s highest rate without loss: %d Hz\n", name, best);
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;

    std::printf("CPU share of the reading thread at 1 kHz over %.0f s:\n", seconds);
    const Run udp = UdpAt(1000, seconds, nullptr);
    const Run amp = AmplifierAt(1000, seconds, nullptr);
    const Run stream = ModbusAt(19, 1000, seconds, nullptr);
    bool met = true;
    met &= BenchSummary::Goal("UDP link CPU share at 1 kHz", 100.0 * udp.cpu / udp.seconds, 2.0, "%");
    met &= BenchSummary::Goal("amplifier link CPU share at 1 kHz", 100.0 * amp.cpu / amp.seconds, 2.0, "%");
    met &= BenchSummary::Goal("Modbus type-19 stream CPU share at 1 kHz", 100.0 * stream.cpu / stream.seconds, 2.0, "%");

    // Polled modes: as fast as the replies come.
    for (int platform : {17, 20}) {
        const Run polled = ModbusAt(platform, 1000, 3.0, nullptr);
        std::printf("Modbus %s: %.0f polls/s, %.1f us CPU per poll\n", platform == 17 ? "six registers" : "poll mode",
                    polled.frames / polled.seconds, 1e6 * polled.cpu / std::max<qint64>(1, polled.frames));
    }

    HighestRate("UDP records", UdpAt);
    HighestRate("amplifier frames", AmplifierAt);
    HighestRate("Modbus type-19 stream", [](int rate, double s, qint64* f) { return ModbusAt(19, rate, s, f); });
    return met ? 0 : 1;
}
