// The EtherCAT process-data cycle over the real raw-Ethernet path: a veth pair with the
// simulated slave (a 1 kHz device clock) in a network namespace of its own, the transport on
// the other end through libpcap, its samples into the test-data store as in the program.
// The slave serves at real-time priority and takes its sample at the frame's wire time, as
// hardware that handles frames in passing would: what is measured is the program's side.
// Figures over the measured window, with the machine's load average beside them:
//   - samples into the store and samples lost (the device counter moved on by more than one
//     between two samples: a pass later than the device's next sample);
//   - the cycle period as the slave sees it (wire time of one process-data frame to the
//     next): median, 99th percentile, maximum;
//   - the passes: how many, how many frames went out late (more than half a period, more
//     than a period less the margin, more than a period), how many of the lost samples were
//     lost to a late frame, phase moves, extra exchanges and the device clock's drift as learnt;
//   - CPU share of the program's side (this process; the slave runs in its own) and of the
//     cycle thread alone, and whether the cycle thread got its real-time priority.
// One GOAL line per goal; exits 1 when a goal is missed, lost samples included.
// Needs root. Run from a Release build: bench_ethercat_cycle [seconds, default 60]

#include "BenchSummary.h"
#include "EcVethPair.h"

#include "EtherCatCommunicate.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QMap>
#include <QThread>

#include <pthread.h>
#include <sched.h>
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
    std::atomic<int> policy{-1};
};

// The load average line ("1-min 5-min 15-min runnable/all last-pid").
QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() >= 3 ? QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]) : QStringLiteral("unknown");
}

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
    if (!veth.StartSlave(QStringLiteral(TORVANE_EC_SLAVE), {QStringLiteral("--priority"), QStringLiteral("30")},
                         &reason)) {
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
            if (!tally.started.exchange(true)) {
                tally.threadCpuAtStart.store(ThreadCpuSeconds());
                int policy = -1;
                sched_param param{};
                pthread_getschedparam(pthread_self(), &policy, &param);
                tally.policy.store(policy);
            }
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

    const QString loadAtStart = LoadAverage();
    const long long skippedAtStart = link.SkippedSampleCount();
    const EtherCatCommunicate::CycleFigures figuresAtStart = link.GetCycleFigures();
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
    const long long skipped = link.SkippedSampleCount() - skippedAtStart;
    EtherCatCommunicate::CycleFigures figures = link.GetCycleFigures();
    figures.passes -= figuresAtStart.passes;
    figures.lateHalf -= figuresAtStart.lateHalf;
    figures.lateBeyondMargin -= figuresAtStart.lateBeyondMargin;
    figures.lateWhole -= figuresAtStart.lateWhole;
    figures.lostToLate -= figuresAtStart.lostToLate;
    figures.unanswered -= figuresAtStart.unanswered;
    figures.lostToUnanswered -= figuresAtStart.lostToUnanswered;
    figures.phaseMoves -= figuresAtStart.phaseMoves;
    figures.probes -= figuresAtStart.probes;
    figures.edgeRebuilds -= figuresAtStart.edgeRebuilds;
    veth.Command(QStringLiteral("record 0"));
    const QMap<QString, QString> stats = Parse(veth.Command(QStringLiteral("stats")));
    link.SensorDisconnect();
    const QString loadAtEnd = LoadAverage();

    const double median = stats.value(QStringLiteral("median_us")).toDouble();
    const double p99 = stats.value(QStringLiteral("p99_us")).toDouble();
    const double share = 100.0 * cpu / elapsed;
    const double cycleShare = 100.0 * (tally.threadCpu.load() - tally.threadCpuAtStart.load()) / elapsed;
    const long long received = tally.received.load();
    const long long lost = tally.lost.load();
    const int policy = tally.policy.load();
    std::printf("EtherCAT cycle over veth, %.1f s, device clock 1 kHz, Release build\n", elapsed);
    std::printf("machine load average (1/5/15 min): %s at start, %s at end, %d cores\n", qPrintable(loadAtStart),
                qPrintable(loadAtEnd), QThread::idealThreadCount());
    std::printf("cycle thread: %s\n", policy == SCHED_FIFO ? "real-time priority (SCHED_FIFO)"
                                                          : "normal priority (real-time priority refused)");
    std::printf("process-data frames %s, periods over 2 ms %s, slowest %s us, slave CPU %s s\n",
                qPrintable(stats.value(QStringLiteral("periods"))), qPrintable(stats.value(QStringLiteral("over2ms"))),
                qPrintable(stats.value(QStringLiteral("max_us"))), qPrintable(stats.value(QStringLiteral("slave_cpu_s"))));
    std::printf("stalls (no frame for 10 ms or more): %s, covering %s ms\n",
                qPrintable(stats.value(QStringLiteral("stalls"))), qPrintable(stats.value(QStringLiteral("stalled_ms"))));
    std::printf("cycle period median: %.0f us\n", median);
    std::printf("CPU share of one core: %.2f %% (cycle thread %.2f %%)\n", share, cycleShare);
    std::printf("samples into the store: %lld, lost %lld (%.3f %%); the transport's own count of passed-over "
                "samples: %lld\n",
                received, lost, received + lost > 0 ? 100.0 * double(lost) / double(received + lost) : 0.0, skipped);
    std::printf("passes %lld; frames late by more than half a period %lld, by more than a period less the "
                "margin (%d us) %lld, by more than a period %lld\n",
                figures.passes, figures.lateHalf, EtherCatCommunicate::kPassMarginUs, figures.lateBeyondMargin,
                figures.lateWhole);
    std::printf("samples lost to late frames (the frame after the gap went out after an edge it was due before): "
                "%lld of %lld lost\n",
                figures.lostToLate, skipped);
    std::printf("frames without an answer %lld, samples lost after them %lld; lost otherwise %lld\n",
                figures.unanswered, figures.lostToUnanswered, skipped - figures.lostToLate - figures.lostToUnanswered);
    std::printf("phase moves %lld, extra exchanges %lld, edge rebuilds %lld, device clock drift learnt %.1f ppm\n",
                figures.phaseMoves, figures.probes, figures.edgeRebuilds, figures.driftPpm);
    bool met = received > 0;
    if (!met)
        std::printf("no samples reached the store\n");
    met = BenchSummary::Goal("EtherCAT cycle period p99", p99, 2000, "us") && met;
    met = BenchSummary::Goal("EtherCAT CPU share of one core", share, 5, "%") && met;
    met = BenchSummary::Goal("EtherCAT samples lost", double(lost), 0, "samples") && met;
    return met ? 0 : 1;
}
