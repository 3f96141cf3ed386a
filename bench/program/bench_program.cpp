// The whole program as a user runs it: the main window with its plug-ins from the folder beside
// this program, the settings page's TCP server listening, a simulated sensor dialling in at
// 1 kHz, and the zero page started, its charts refreshing. Measures the CPU share of the program
// (the simulator's own thread measured apart and subtracted), per thread, and the wake-ups.
// Run in a Release build under xvfb-run -s "-screen 0 1920x1080x24": bench_program [seconds]

#include "BenchSummary.h"
#include "LinkBench.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "SimPeer.h"
#include "SystemConfig.h"
#include "WindowBench.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBar>

#include <cstdio>
#include <memory>

// Under callgrind the GUI thread's instructions are dumped for the measured seconds alone (the
// requests act on the calling thread; no-ops outside callgrind).
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

using namespace LinkBench;
using WindowBench::FindAction;

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    QTemporaryDir folder;
    WindowBench::UsePluginsBesideTheBench(folder.path());
    MainWindow window;
    WindowBench::ShowScreenSized(window);

    QWidget* settings = nullptr;
    for (QWidget* page : window.findChildren<QWidget*>(QStringLiteral("SettingForm")))
        settings = page;
    auto* confirm = window.findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"));
    auto* radio = window.findChild<QRadioButton*>(QStringLiteral("TcpsRadioButton"));
    auto* portEdit = window.findChild<QLineEdit*>(QStringLiteral("PortEdit"));
    auto* connectButton = window.findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    if (!confirm || !radio || !portEdit || !connectButton)
        return Fail("settings page controls not found");
    Q_UNUSED(settings)
    confirm->click();
    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return Fail("no free port");
        port = probe.serverPort();
    }
    radio->setChecked(true);
    portEdit->setText(QString::number(port));
    connectButton->click();

    SimProfile profile;
    profile.platformId = 17;
    profile.baseProto = 1;
    profile.outputRateHz = 1000;
    profile.indexInLastValue = true;
    SimulatedSensor sensor(profile);
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    MeasureController* controller = MeasureController::GetInstance();
    if (!SpinUntil([&] { return controller && controller->IsConnect(); }, 15000))
        return Fail("the sensor did not connect");

    QAction* zeroPage = FindAction(&window, QString(), QStringLiteral("Zero"));
    if (!zeroPage)
        return Fail("no zero page (plug-ins not found beside the program?)");
    zeroPage->trigger();
    QAction* start = FindAction(&window, QStringLiteral("Zero"), QStringLiteral("Start"));
    if (!start)
        return Fail("no start on the zero page");
    start->trigger();
    Spin(2000);  // settle: first reads, first chart refreshes

    const double cpu0 = ProcessCpuSeconds();
    const double sim0 = peer->CpuSeconds();
    const QMap<QString, double> threads0 = ThreadCpuSeconds();
    const QMap<QString, qint64> wakeups0 = ThreadWakeups();
    const uint64_t frames0 = sensor.FramesSent();
    QElapsedTimer wall;
    wall.start();
    CALLGRIND_ZERO_STATS;
    Spin(seconds * 1000);
    CALLGRIND_DUMP_STATS_AT("measured");
    const double elapsed = wall.elapsed() / 1000.0;
    const double program = 100.0 * ((ProcessCpuSeconds() - cpu0) - (peer->CpuSeconds() - sim0)) / elapsed;
    const QMap<QString, double> threads1 = ThreadCpuSeconds();
    const QMap<QString, qint64> wakeups1 = ThreadWakeups();
    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    std::printf("whole program, zero page started, 1 kHz over the TCP server link, %.1f s (load %s):\n", elapsed,
                load.readAll().trimmed().constData());
    std::printf("  %.0f frames/s sent, program CPU %.2f %% of one core\n", double(sensor.FramesSent() - frames0) / elapsed,
                program);
    for (auto it = threads1.begin(); it != threads1.end(); ++it) {
        const double share = 100.0 * (it.value() - threads0.value(it.key())) / elapsed;
        const double wakeups = double(wakeups1.value(it.key()) - wakeups0.value(it.key())) / elapsed;
        if (share >= 0.05 || wakeups >= 1)
            std::printf("    thread %-16s %6.2f %%  %6.0f wake-ups/s\n", qPrintable(it.key()), share, wakeups);
    }
    std::fflush(stdout);
    start = FindAction(&window, QStringLiteral("Zero"), QStringLiteral("Stop"));
    if (start)
        start->trigger();
    const bool met = BenchSummary::Goal("whole program at 1 kHz over the TCP server link, zero page started", program, 2,
                                        "% of a core");
    peer.reset();
    return met ? 0 : 1;
}
