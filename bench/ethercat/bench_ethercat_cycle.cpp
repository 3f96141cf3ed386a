// The EtherCAT link inside the whole program, over the real raw-Ethernet path: a veth pair with
// the simulated slave (a 1 kHz device clock, served at real-time priority, its sample taken at
// the frame's wire time as hardware would) in a network namespace of its own; the main window
// with its plug-ins, connected from the settings page, the zero page started as a user starts it.
// The run interleaves slices of four loads, so that the machine's load, which changes from
// minute to minute on a shared machine, falls on each of them alike:
//   cycle          the zero page started and hidden (the settings page shown): the link alone
//   mailbox 10/s   zero-value reads (CoE SDO transfers over the mailbox) ten times a second
//   mailbox b2b    zero-value reads back to back, the next asked as soon as the last is answered
//   record+charts  recording to CSV with the zero page shown, its charts refreshing
// Per load: samples into the store and the ones lost (gaps in the device's counter), how many
// of those the link itself puts down to frames that went out late, the cycle period as the
// slave sees it (wire time of one process-data frame to the next: median, 99th percentile),
// the CPU share of the program and of its EtherCAT threads, and the load average at each slice.
// GOAL lines: p99 period, CPU share and samples lost with the link alone, and the extra loss
// under mailbox traffic and under recording against the spread of the link-alone slices.
// Needs root. Run from a Release build under xvfb-run (or QT_QPA_PLATFORM=offscreen):
//   bench_ethercat_cycle [seconds per slice, default 10] [rounds, default 3]

#include "BenchSummary.h"
#include "EcVethPair.h"
#include "LinkBench.h"
#include "WindowBench.h"

#include "EtherCatCommunicate.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace LinkBench;
using WindowBench::FindAction;

namespace {

enum Phase { kCycle, kMailbox10, kMailboxB2b, kRecording, kPhases };
const char* const kPhaseNames[kPhases] = {"cycle", "mailbox-10/s", "mailbox-b2b", "record+charts"};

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

// Samples as they leave the link, counted per load before the store takes them.
struct Tally
{
    std::atomic<int> phase{-1};  // -1: not measuring
    long long last = -1;         // device counter of the last sample (thread that hands over)
    std::atomic<long long> received[kPhases] = {};
    std::atomic<long long> lost[kPhases] = {};

    void Take(const QList<SensorLineData>& list)
    {
        const int p = phase.load();
        for (const SensorLineData& sample : list) {
            const long long counter = std::llround(sample.time * 1000.0);
            if (p >= 0 && last >= 0 && counter > last + 1)
                lost[p].fetch_add(counter - last - 1);
            last = counter;
        }
        if (p >= 0)
            received[p].fetch_add(list.size());
    }
};

// The EtherCAT threads of the program: the cycle, the store's feeder and the transport thread
// that runs the SDO transfers.
double EtherCatThreadsCpu(const QMap<QString, double>& threads)
{
    double sum = 0;
    for (auto it = threads.begin(); it != threads.end(); ++it)
        if (it.key().startsWith(QLatin1String("ec-")) || it.key().startsWith(QLatin1String("TransportThr")))
            sum += it.value();
    return sum;
}

double CycleThreadCpu(const QMap<QString, double>& threads)
{
    return threads.value(QStringLiteral("ec-cycle"));
}

struct Figures
{
    double seconds = 0;
    double cpu = 0;          // program, CPU seconds
    double ecCpu = 0;        // EtherCAT threads
    double cycleCpu = 0;     // the cycle thread alone
    long long skipped = 0;   // the link's own count of samples passed over
    long long lostToLate = 0;
    long long lateWhole = 0;
    long long passes = 0;
    long long reads = 0;     // zero-value reads answered
    std::vector<double> sliceLoss;  // per slice, % of samples
    QStringList loads;
};

int Fail(const QString& what)
{
    std::printf("failed: %s\n", qPrintable(what));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int sliceSeconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    // The adapter must exist before the settings page lists the adapters.
    EcVethPair veth;
    QString reason;
    if (!veth.Create(&reason)) {
        std::printf("skipped: no veth pair: %s\n", qPrintable(reason));
        return 0;
    }
    if (!veth.StartSlave(QStringLiteral(TORVANE_EC_SLAVE), {QStringLiteral("--priority"), QStringLiteral("30")},
                         &reason))
        return Fail(reason);

    // The program's own transport, seen by the bench: its samples are counted as they leave it
    // (before the store, which frees them), its own figures read at each slice.
    Tally tally;
    std::atomic<EtherCatCommunicate*> link{nullptr};
    MeasureController::RegisterTransport(kConnectEtherCat, [&](QTcpSocket*) -> Communicate* {
        auto* transport = new EtherCatCommunicate;
        QObject::connect(transport, &Communicate::AddSensorLineData,
                         [&tally](QList<SensorLineData>* list) { tally.Take(*list); });
        link.store(transport);
        return transport;
    });

    QTemporaryDir folder;
    WindowBench::UsePluginsBesideTheBench(folder.path());
    MainWindow window;
    WindowBench::ShowScreenSized(window);

    auto* confirm = window.findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"));
    auto* radio = window.findChild<QRadioButton*>(QStringLiteral("EtherCatRadioButton"));
    auto* adapters = window.findChild<QComboBox*>(QStringLiteral("EtherNetIfNameCombobox"));
    auto* connectButton = window.findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    if (!confirm || !radio || !adapters || !connectButton)
        return Fail(QStringLiteral("settings page controls not found"));
    confirm->click();
    radio->click();
    const int adapter = adapters->findText(veth.MasterEnd());
    if (adapter < 0)
        return Fail(QStringLiteral("the settings page does not list %1").arg(veth.MasterEnd()));
    adapters->setCurrentIndex(adapter);
    connectButton->click();
    MeasureController* controller = MeasureController::GetInstance();
    if (!SpinUntil([&] { return controller && controller->IsConnect() && link.load(); }, 30000))
        return Fail(QStringLiteral("the link did not connect: %1").arg(controller ? controller->GetErrorMessage() : QString()));

    QAction* settingsPage = FindAction(&window, QString(), QStringLiteral("Setting"));
    QAction* zeroPage = FindAction(&window, QString(), QStringLiteral("Zero"));
    if (!settingsPage || !zeroPage)
        return Fail(QStringLiteral("no zero page (plug-ins not found beside the program?)"));
    zeroPage->trigger();
    QAction* start = FindAction(&window, QStringLiteral("Zero"), QStringLiteral("Start"));
    if (!start)
        return Fail(QStringLiteral("no start on the zero page"));
    start->trigger();
    QAction* save = FindAction(&window, QStringLiteral("Operate"), QStringLiteral("Start Save"));
    if (!save)
        return Fail(QStringLiteral("no Start Save action"));
    Spin(3000);  // into OP, first batches, first chart refreshes

    // Mailbox traffic as the settings page asks for it: zero-value reads through the controller.
    int phase = -1;
    long long reads = 0;
    bool readOut = false;
    QObject::connect(controller, &MeasureController::ZeroValueBeRead, &window, [&](QList<float>*) {
        readOut = false;
        ++reads;
        if (phase == kMailboxB2b) {
            readOut = true;
            controller->ZeroValueRead();
        }
    });
    QTimer tenPerSecond;
    tenPerSecond.setInterval(100);
    QObject::connect(&tenPerSecond, &QTimer::timeout, [&] {
        if (!readOut) {
            readOut = true;
            controller->ZeroValueRead();
        }
    });

    Figures figures[kPhases];
    const QString before = LoadAverage();
    for (int round = 0; round < rounds; ++round) {
        for (int p = 0; p < kPhases; ++p) {
            EtherCatCommunicate* transport = link.load();
            // Set up the load.
            if (p == kRecording) {
                zeroPage->trigger();
                save->trigger();
                if (save->text() != QLatin1String("Stop Save"))
                    return Fail(QStringLiteral("recording did not start"));
            } else {
                settingsPage->trigger();
            }
            phase = p;
            if (p == kMailbox10)
                tenPerSecond.start();
            if (p == kMailboxB2b && !readOut) {
                readOut = true;
                controller->ZeroValueRead();
            }
            Spin(500);  // the load reaches its pace before the slice is measured

            Figures& f = figures[p];
            f.loads << LoadAverage().section(QLatin1Char(' '), 0, 0);
            const long long receivedBefore = tally.received[p].load();
            const long long lostBefore = tally.lost[p].load();
            const long long readsBefore = reads;
            const long long skippedBefore = transport->SkippedSampleCount();
            const EtherCatCommunicate::CycleFigures cycleBefore = transport->GetCycleFigures();
            const QMap<QString, double> threadsBefore = ThreadCpuSeconds();
            const double cpuBefore = ProcessCpuSeconds();
            veth.Command(QStringLiteral("record 1"));
            tally.phase.store(p);
            QElapsedTimer wall;
            wall.start();
            Spin(sliceSeconds * 1000);
            tally.phase.store(-1);
            veth.Command(QStringLiteral("record 0 ") + QLatin1String(kPhaseNames[p]));
            const double elapsed = double(wall.elapsed()) / 1000.0;
            const QMap<QString, double> threadsAfter = ThreadCpuSeconds();
            const EtherCatCommunicate::CycleFigures cycleAfter = transport->GetCycleFigures();
            f.seconds += elapsed;
            f.cpu += ProcessCpuSeconds() - cpuBefore;
            f.ecCpu += EtherCatThreadsCpu(threadsAfter) - EtherCatThreadsCpu(threadsBefore);
            f.cycleCpu += CycleThreadCpu(threadsAfter) - CycleThreadCpu(threadsBefore);
            f.skipped += transport->SkippedSampleCount() - skippedBefore;
            f.lostToLate += cycleAfter.lostToLate - cycleBefore.lostToLate;
            f.lateWhole += cycleAfter.lateWhole - cycleBefore.lateWhole;
            f.passes += cycleAfter.passes - cycleBefore.passes;
            f.reads += reads - readsBefore;
            const long long got = tally.received[p].load() - receivedBefore;
            const long long lost = tally.lost[p].load() - lostBefore;
            f.sliceLoss.push_back(got + lost > 0 ? 100.0 * double(lost) / double(got + lost) : 0.0);

            // Take the load off again.
            phase = -1;
            tenPerSecond.stop();
            if (p == kRecording) {
                save->trigger();
                settingsPage->trigger();
            }
            if (!SpinUntil([&] { return !readOut; }, 10000))
                return Fail(QStringLiteral("a zero-value read was not answered within 10 s"));
            Spin(300);
        }
    }
    const QString after = LoadAverage();

    std::printf("EtherCAT link in the whole program over veth, device clock 1 kHz, Release build\n");
    std::printf("%d rounds of %d slices of %d s, interleaved; load average (1/5/15 min) %s at start, %s at end, "
                "%d cores\n",
                rounds, kPhases, sliceSeconds, qPrintable(before), qPrintable(after), QThread::idealThreadCount());
    std::printf("%-14s %9s %7s %8s %9s %7s %7s %8s %8s %8s %7s  %s\n", "load", "samples", "lost", "lost %",
                "to late", "median", "p99", "program", "EtherCAT", "cycle", "reads/s", "1-min load per slice");
    double lossPercent[kPhases] = {};
    double p99[kPhases] = {};
    double ecShare[kPhases] = {};
    for (int p = 0; p < kPhases; ++p) {
        const Figures& f = figures[p];
        const long long got = tally.received[p].load();
        const long long lost = tally.lost[p].load();
        lossPercent[p] = got + lost > 0 ? 100.0 * double(lost) / double(got + lost) : 0.0;
        const QMap<QString, QString> stats = Parse(veth.Command(QStringLiteral("stats ") + QLatin1String(kPhaseNames[p])));
        p99[p] = stats.value(QStringLiteral("p99_us")).toDouble();
        ecShare[p] = 100.0 * f.ecCpu / f.seconds;
        std::printf("%-14s %9lld %7lld %7.3f%% %9lld %5s us %4.0f us %7.2f%% %7.2f%% %7.2f%% %7.1f  %s\n",
                    kPhaseNames[p], got, lost, lossPercent[p], f.lostToLate,
                    qPrintable(stats.value(QStringLiteral("median_us"))), p99[p], 100.0 * f.cpu / f.seconds,
                    ecShare[p], 100.0 * f.cycleCpu / f.seconds, double(f.reads) / f.seconds,
                    qPrintable(f.loads.join(QLatin1Char(' '))));
    }
    std::printf("per-slice loss %%:");
    for (int p = 0; p < kPhases; ++p) {
        std::printf("  %s", kPhaseNames[p]);
        for (double loss : figures[p].sliceLoss)
            std::printf(" %.3f", loss);
    }
    std::printf("\n");
    std::printf("the link's own count of samples passed over: ");
    for (int p = 0; p < kPhases; ++p)
        std::printf("%s %lld (frames more than a period late %lld of %lld passes)%s", kPhaseNames[p],
                    figures[p].skipped, figures[p].lateWhole, figures[p].passes, p + 1 < kPhases ? "; " : "\n");

    // Noise: how far the link-alone slices lie apart.
    const std::vector<double>& alone = figures[kCycle].sliceLoss;
    const double noise = *std::max_element(alone.begin(), alone.end()) - *std::min_element(alone.begin(), alone.end());
    bool met = tally.received[kCycle].load() > 0;
    met = BenchSummary::Goal("EtherCAT cycle period p99, link alone", p99[kCycle], 2000, "us") && met;
    met = BenchSummary::Goal("EtherCAT threads' CPU share of one core, link alone", ecShare[kCycle], 5, "%") && met;
    met = BenchSummary::Goal("EtherCAT samples lost, link alone", double(tally.lost[kCycle].load()), 0, "samples") && met;
    met = BenchSummary::Goal("extra loss with back-to-back mailbox traffic (spread of link-alone slices as goal)",
                             lossPercent[kMailboxB2b] - lossPercent[kCycle], noise, "% points")
          && met;
    met = BenchSummary::Goal("extra loss with recording and charts (spread of link-alone slices as goal)",
                             lossPercent[kRecording] - lossPercent[kCycle], noise, "% points")
          && met;
    start = FindAction(&window, QStringLiteral("Zero"), QStringLiteral("Stop"));
    if (start)
        start->trigger();
    controller->StopMeasure();
    Spin(1500);
    return met ? 0 : 1;
}
