// Screenshots of the main window at 1920x1080: before connecting, and while a simulated
// sensor streams over the TCP server link (on the zero-drift page when that plug-in is
// loaded, its test started). Usage: torvane-shots-main <output folder>

#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "CoreUi.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "SensorTestData.h"
#include "SettingForm.h"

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
#include <QTimer>
#include <QToolBar>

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

bool Shoot(QWidget* window, const QString& path)
{
    window->resize(1920, 1080);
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

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");
    PrintingPrompt prompt;
    Prompt::Install(&prompt);

    MainWindow window;
    window.resize(1920, 1080);
    window.show();
    bool ok = Shoot(&window, out.filePath(QStringLiteral("main-before-connect.png")));

    auto* page = window.findChild<SettingForm*>();
    page->findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"))->click();
    const quint16 port = FreeLoopbackPort();
    page->findChild<QRadioButton*>(QStringLiteral("TcpsRadioButton"))->setChecked(true);
    page->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
    auto* connectButton = page->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"));
    connectButton->click();

    SimulatedSensor sensor;
    auto peer = std::make_unique<TcpClientPeer>(sensor, port);
    MeasureController* controller = MeasureController::GetInstance();
    if (!peer->IsConnected() || !WaitFor([&] { return controller->IsConnect(); }, 10000)) {
        std::fprintf(stderr, "the simulated sensor did not connect\n");
        return 1;
    }

    // The zero-drift page starts the stream with its own Start action; without it, start here.
    QToolBar* zeroBar = nullptr;
    QAction* zeroNav = FindAction(&window, QStringLiteral("Zero"));
    QAction* start = FindAction(&window, QStringLiteral("Start"), &zeroBar);
    if (zeroNav && start) {
        zeroNav->trigger();
        start->trigger();
    } else {
        controller->StartAcquireRealData();
    }
    WaitFor([] { return SensorTestData::GetInstance()->GetLeatestData(kLatestZero).time > 3.0; }, 15000);
    ok = Shoot(&window, out.filePath(QStringLiteral("main-streaming.png"))) && ok;

    // And the settings page as it stands while connected.
    FindAction(&window, QStringLiteral("Setting"))->trigger();
    ok = Shoot(&window, out.filePath(QStringLiteral("main-streaming-settings.png"))) && ok;

    if (QAction* stop = FindAction(&window, QStringLiteral("Stop")))
        stop->trigger();
    connectButton->click();
    WaitFor([&] { return !controller->IsConnect(); }, 10000);
    window.close();
    peer.reset();
    Prompt::Install(nullptr);
    return ok ? 0 : 1;
}
