// Screenshots of the main window at a given screen size: the settings page before
// connecting, while listening and while connecting (English interface); the zero-drift page
// streaming from a simulated sensor over the TCP server link with a test run of 6-decimal
// values; and the charts with read-outs above 1000 and below zero.
// Usage: torvane-shots-main <output folder> [width height]

#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "CoreUi.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "SensorTestData.h"
#include "SettingForm.h"
#include "SystemConfig.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Boxes would stop an unattended run: each one is printed and answered with its first button.
class PrintingPrompt : public PromptHandler
{
public:
    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton) override
    {
        std::fprintf(stderr, "box: %s: %s\n", qPrintable(title), qPrintable(text));
        for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Close})
            if (buttons & b)
                return b;
        return QMessageBox::NoButton;
    }
};

void Pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        Pause(20);
    }
    return true;
}

QSize ScreenSize(1920, 1080);

bool Shoot(QWidget* window, const QString& path)
{
    window->resize(ScreenSize);
    Pause(300);
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

QAction* FindAction(QWidget* window, const QString& text, QToolBar** bar = nullptr)
{
    for (QToolBar* toolBar : window->findChildren<QToolBar*>())
        for (QAction* action : toolBar->actions())
            if (action->text() == text) {
                if (bar)
                    *bar = toolBar;
                return action;
            }
    return nullptr;
}

quint16 FreeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}


// The zero page lives in its plug-in; it is reached by object name and meta-object calls.
QWidget* ZeroPage(QWidget* window)
{
    return window->findChild<QWidget*>(QStringLiteral("ZeroShiftForm"));
}

// Synthetic batches for the chart read-outs: values in the thousands, some below zero.
void FeedLarge(double from, int batches)
{
    for (int b = 0; b < batches; ++b) {
        auto* batch = new QList<SensorLineData>;
        for (int k = 0; k < 20; ++k) {
            const double t = from + (b * 20 + k) * 0.001;
            QList<float> values;
            for (int c = 0; c < 6; ++c) {
                const double base = (c % 2 ? -1.0 : 1.0) * (150.0 + 400.0 * c);
                values.append(float(base + 3.0 * std::sin(7.0 * t + c) + 0.2 * std::sin(331.0 * t * (c + 1))));
            }
            batch->append(SensorLineData(t, -12.5f, values));
        }
        SensorTestData::GetInstance()->AddSensorLineData(batch);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [width height]\n", argv[0]);
        return 2;
    }
    if (argc > 3)
        ScreenSize = QSize(atoi(argv[2]), atoi(argv[3]));
    const QString size = QStringLiteral("%1x%2").arg(ScreenSize.width()).arg(ScreenSize.height());
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const auto shot = [&](const char* name) { return out.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name), size)); };
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");
    PrintingPrompt prompt;
    Prompt::Install(&prompt);
    QTemporaryDir results;
    SystemConfig::GetInstance()->SetFilePath(results.path());

    MainWindow window;
    window.resize(ScreenSize);
    window.show();
    bool ok = Shoot(&window, shot("settings-before-connect"));

    auto* page = window.findChild<SettingForm*>();
    page->findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"))->click();
    const quint16 port = FreeLoopbackPort();
    page->findChild<QRadioButton*>(QStringLiteral("TcpsRadioButton"))->setChecked(true);
    page->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
    auto* connectButton = page->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    connectButton->click();
    ok = Shoot(&window, shot("settings-listening")) && ok;

    // A sensor that dials in and never answers: the link stays in its connecting step.
    SimulatedSensor mute;
    SimFaults silent;
    silent.silent = true;
    mute.SetFaults(silent);
    auto mutePeer = std::make_unique<TcpClientPeer>(mute, port);
    WaitFor([&] { return connectButton->text() != QStringLiteral("ExitListen"); }, 10000);
    ok = Shoot(&window, shot("settings-connecting")) && ok;
    WaitFor([&] { return connectButton->text() == QStringLiteral("ExitListen"); }, 30000);
    mutePeer.reset();

    SimulatedSensor sensor;
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    MeasureController* controller = MeasureController::GetInstance();
    if (!peer->IsConnected() || !WaitFor([&] { return controller->IsConnect(); }, 20000)) {
        std::fprintf(stderr, "the simulated sensor did not connect\n");
        return 1;
    }

    // The zero-drift page starts the stream with its own Start action; without it, start here.
    QAction* zeroNav = FindAction(&window, QStringLiteral("Zero"));
    QAction* start = FindAction(&window, QStringLiteral("Start"));
    QAction* mark = FindAction(&window, QStringLiteral("Mark"));
    QWidget* zero = ZeroPage(&window);
    if (zeroNav && start && mark && zero) {
        zeroNav->trigger();
        start->trigger();
        WaitFor([] { return SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time > 3.0; }, 15000);
        mark->trigger();
        // More samples of the run, one every 300 ms instead of every 10 s.
        for (int i = 0; i < 12; ++i) {
            Pause(300);
            QMetaObject::invokeMethod(zero, "MarkTimerUpdate");
        }
        ok = Shoot(&window, shot("zero-page")) && ok;
    } else {
        controller->StartAcquireRealData();
        WaitFor([] { return SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time > 3.0; }, 15000);
        ok = Shoot(&window, shot("main-streaming")) && ok;
    }

    // And the settings page as it stands while connected.
    FindAction(&window, QStringLiteral("Setting"))->trigger();
    ok = Shoot(&window, shot("settings-connected")) && ok;

    if (QAction* stop = FindAction(&window, QStringLiteral("Stop")))
        stop->trigger();
    connectButton->click();
    WaitFor([&] { return !controller->IsConnect(); }, 10000);
    peer.reset();

    // Read-outs of four and five digits before the point, and below zero.
    if (zero && zeroNav) {
        zeroNav->trigger();
        FeedLarge(SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time + 1.0, 300);
        QMetaObject::invokeMethod(zero, "TimerUpdate");
        ok = Shoot(&window, shot("charts-large-values")) && ok;
    }

    window.close();
    Prompt::Install(nullptr);
    return ok ? 0 : 1;
}
