// The EtherCAT process-data cycle over the real raw-Ethernet path: a veth pair with the
// simulated slave (a 1 kHz device clock) in a network namespace of its own, the transport on
// the other end through libpcap, its samples into the test-data store as in the program.
// Figures over the measured window:
//   - samples into the store and samples lost (the device counter moved on by more than one
//     between two samples: a late pass);
//   - the cycle period as the slave sees it (arrival of one process-data frame to the next):
//     median, 99th percentile, maximum;
//   - CPU share of the program's side (this process; the slave runs in its own) and of the
//     cycle thread alone.
// Needs root. Run from a Release build: bench_ethercat_cycle [seconds, default 60]

#include "EcVethPair.h"

#include "EtherCatCommunicate.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

class BenchLink : public EtherCatCommunicate
{
public:
    using EtherCatCommunicate::SensorConnect;
    using EtherCatCommunicate::SensorDisconnect;
    using EtherCatCommunicate::StartAcquireData;
};

double ProcessCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QMap<QString, QString> Parse(const QString& line)
{
    QMap<QString, QString> map;
    for (const QString& item : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq > 0)
            map.insert(item.left(eq), item.mid(eq + 1));
    }
    return map;
}

// What the cycle thread hands over, counted there (before the store takes the list).
struct Tally
{
    std::atomic<bool> measuring{false};
    std::atomic<bool> started{false};
    long long last = -1;
    std::atomic<long long> received{0};
    std::atomic<long long> lost{0};
    std::atomic<double> threadCpuAtStart{0.0};
    std::atomic<double> threadCpu{0.0};
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

    EcVethPair veth;
    QString reason;
    if (!veth.Create(&reason)) {
        std::printf("skipped: no veth pair: %s\n", qPrintable(reason));
        return 0;
    }
    if (!veth.StartSlave(QStringLiteral(TORVANE_EC_SLAVE), QStringList(), &reason)) {
        std::printf("failed: %s\n", qPrintable(reason));
        return 1;
    }

    auto* sensor = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    sensor->SetConnectType(kConnectEtherCat);
    sensor->GetEtherCatPara()->if_name = veth.MasterEnd();
    SystemConfig::GetInstance()->SetSensor(sensor);
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();

    BenchLink link;
    Tally tally;
    QObject::connect(
        &link, &EtherCatCommunicate::AddSensorLineData, &link,
        [&tally](QList<SensorLineData>* list) {
            if (!tally.measuring.load())
                return;
            if (!tally.started.exchange(true))
                tally.threadCpuAtStart.store(ThreadCpuSeconds());
            for (const SensorLineData& sample : *list) {
                const long long counter = std::llround(sample.time * 1000.0);
                if (tally.last >= 0 && counter > tally.last + 1)
                    tally.lost.fetch_add(counter - tally.last - 1);
                tally.last = counter;
            }
            tally.received.fetch_add(list->size());
            tally.threadCpu.store(ThreadCpuSeconds());
        },
        Qt::DirectConnection);
    QObject::connect(&link, &EtherCatCommunicate::AddSensorLineData, store, &SensorTestData::AddSensorLineData,
                     Qt::DirectConnection);

    if (!link.SensorConnect() || !link.StartAcquireData()) {
        std::printf("failed: %s\n", qPrintable(link.GetErrorMessage()));
        return 1;
    }
    QThread::sleep(1);  // settle into OP and the first batches

    veth.Command(QStringLiteral("record 1"));
    tally.measuring.store(true);
    const double cpuStart = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < seconds * 1000LL) {
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    tally.measuring.store(false);
    veth.Command(QStringLiteral("record 0"));
    const QMap<QString, QString> stats = Parse(veth.Command(QStringLiteral("stats")));
    link.SensorDisconnect();

    const double median = stats.value(QStringLiteral("median_us")).toDouble();
    const double p99 = stats.value(QStringLiteral("p99_us")).toDouble();
    const double share = 100.0 * cpu / elapsed;
    const double cycleShare = 100.0 * (tally.threadCpu.load() - tally.threadCpuAtStart.load()) / elapsed;
    const long long received = tally.received.load();
    const long long lost = tally.lost.load();
    std::printf("EtherCAT cycle over veth, %.1f s, device clock 1 kHz, Release build\n", elapsed);
    std::printf("process-data frames %s, periods over 2 ms %s, slowest %s us\n",
                qPrintable(stats.value(QStringLiteral("periods"))), qPrintable(stats.value(QStringLiteral("over2ms"))),
                qPrintable(stats.value(QStringLiteral("max_us"))));
    std::printf("cycle period median: %.0f us\n", median);
    std::printf("cycle period p99: %.0f us, goal < 2000 us, ratio %.2f\n", p99, p99 / 2000.0);
    std::printf("CPU share of one core: %.2f %% (cycle thread %.2f %%), goal < 5 %%, ratio %.2f\n", share, cycleShare,
                share / 5.0);
    std::printf("samples into the store: %lld, lost %lld (%.3f %%), goal 0\n", received, lost,
                received + lost > 0 ? 100.0 * double(lost) / double(received + lost) : 0.0);
    return 0;
}
