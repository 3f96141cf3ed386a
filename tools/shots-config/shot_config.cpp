// Shows the configuration page in the main window, connected to the simulated sensor over the
// TCP server link, and saves a picture of every tab at the given screen size: the mass and
// centre-of-gravity table after a calculation and again with wide readings typed, the
// sensor-config page for a moving-average family (type 17, scrolled to its top and to its
// end) and for types 8 and 20, the
// system-upgrade page (idle, during a firmware upgrade, and after a log download and a host
// upgrade with the simulated ROS host), and the revealed running log with its records loaded
// and the largest boot count. The window loads the shipped plug-in from plugins/ beside the
// program, as the program does: the page is reached by object names and meta-object calls.
// Each picture is checked for cut texts and for controls out of reach; what is found is
// printed, and the exit status says whether anything was.
// Usage: shot_config <out-dir> [width height]

#include "CoreUi.h"
#include "IPAddress.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "Prompt.h"
#include "ReadabilityCheck.h"
#include "SettingForm.h"
#include "SimPeer.h"
#include "SimulatedRosHost.h"
#include "SimulatedSensor.h"
#include "SystemConfig.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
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
        std::printf("box \"%s\": %s\n", qPrintable(title), qPrintable(QString(text).replace('\n', " / ")));
        ++Count;
        for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Close})
            if (buttons & b)
                return b;
        return QMessageBox::NoButton;
    }
    int Count = 0;
};

bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

void Settle(int ms)
{
    WaitFor([] { return false; }, ms);
}

SimProfile Family(int platformId)
{
    SimProfile p;
    p.platformId = platformId;
    p.version = 0x03060507;
    return p;
}

template <typename T>
T* Named(QObject* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

QWidget* TabByText(QTabWidget* tabs, const QString& text)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == text)
            return tabs->widget(i);
    return nullptr;
}

QAction* FindAction(QWidget* window, const QString& text)
{
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        for (QAction* action : bar->actions())
            if (action->text() == text)
                return action;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out-dir [width height]\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    const QSize screen(argc > 3 ? atoi(argv[2]) : 1366, argc > 3 ? atoi(argv[3]) : 768);
    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");
    PrintingPrompt prompts;
    Prompt::Install(&prompts);
    QTemporaryDir files;
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetFilePath(files.path());

    MainWindow window;
    window.resize(screen);
    window.show();
    auto* settings = window.findChild<SettingForm*>();
    settings->findChild<QPushButton*>(QStringLiteral("SensorIdOkButton"))->click();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    settings->findChild<QRadioButton*>(QStringLiteral("TcpsRadioButton"))->setChecked(true);
    settings->findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(port));
    settings->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"))->click();

    MeasureController* controller = MeasureController::GetInstance();
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<TcpClientPeer> peer;
    auto dial = [&](int platformId) {
        auto next = std::make_unique<SimulatedSensor>(Family(platformId));
        // The largest numbers the running log can show.
        next->RunningLog().SetSummary(4294967295u, 4294967295u);
        auto nextPeer = std::make_unique<TcpClientPeer>(*next, port);
        const bool ok = WaitFor([&] { return controller->IsConnect() && controller->GetPlatformId() == platformId; }, 20000);
        peer = std::move(nextPeer);
        sensor = std::move(next);
        return ok;
    };
    if (!dial(17)) {
        std::fprintf(stderr, "the simulated sensor did not connect\n");
        return 1;
    }

    QAction* nav = FindAction(&window, QStringLiteral("Configuration"));
    QWidget* page = window.findChild<QWidget*>(QStringLiteral("ConfigForm"));
    if (!nav || !page) {
        std::fprintf(stderr, "the configuration plug-in was not loaded from %s/plugins\n",
                     qPrintable(QCoreApplication::applicationDirPath()));
        return 1;
    }
    nav->trigger();
    auto* tabs = Named<QTabWidget>(page, "ConfigTabWidget");

    int findings = 0;
    int failures = 0;
    auto shoot = [&](const char* name) {
        Settle(300);
        const QString path = out.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name), size));
        const bool ok = window.grab().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
        failures += ok ? 0 : 1;
        for (const QString& finding : UnreadableTexts(&window, page, screen)) {
            std::printf("  unreadable: %s\n", qPrintable(finding));
            ++findings;
        }
    };
    // A change of tab refreshes the tab; its controls are disabled until its reads are done.
    auto show = [&](const QString& text) {
        QWidget* tab = TabByText(tabs, text);
        tabs->setCurrentIndex(tabs->indexOf(tab) == 0 ? 1 : 0);
        tabs->setCurrentWidget(tab);
        auto* area = tab->findChild<QScrollArea*>();
        auto* load = Named<QPushButton>(tab, "LoadOverloadsButton");
        Settle(50);
        WaitFor([&] { return area ? area->widget()->isEnabled() : !load || load->isEnabled(); }, 60000);
        return tab;
    };

    // The worked readings of a 2 kg load, calculated.
    QWidget* mass = show(QStringLiteral("mcog caculate"));
    auto* massTable = Named<QTableView>(mass, "DataTableView");
    const char* const poses[3][6] = {{"21.1200", "-0.8000", "0.2844", "0.0203", "0.9712", "0.4324"},
                                     {"1.5899", "18.8198", "0.2746", "-0.9605", "-0.0053", "0.2380"},
                                     {"1.6287", "-0.9287", "19.9192", "-0.3659", "-0.1998", "0.0413"}};
    for (int pose = 0; pose < 3; ++pose)
        for (int c = 0; c < 6; ++c)
            massTable->model()->setData(massTable->model()->index(pose, c + 1), QString::fromLatin1(poses[pose][c]));
    Named<QPushButton>(mass, "CalculateButton")->click();
    shoot("config-mcog");
    // Readings of a realistic width typed into every pose cell, beside the results, each in
    // the cell's editor and closed with Enter as a user does: the table must still fit.
    for (int pose = 0; pose < 3; ++pose) {
        for (int c = 0; c < 6; ++c) {
            const QModelIndex index = massTable->model()->index(pose, c + 1);
            massTable->setCurrentIndex(index);
            massTable->edit(index);
            for (QLineEdit* editor : massTable->viewport()->findChildren<QLineEdit*>()) {
                if (!editor->isVisible())
                    continue;
                editor->setText(QStringLiteral("-12345.678"));
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(editor, &enter);
            }
            Settle(20);
        }
    }
    shoot("config-mcog-typed");

    QWidget* sensorConfig = show(QStringLiteral("sensor config"));
    shoot("config-sensor-type17");
    auto* area = sensorConfig->findChild<QScrollArea*>();
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    shoot("config-sensor-type17-end");
    area->verticalScrollBar()->setValue(0);
    // The type-20 device (bank A) connects while the settings page is shown; coming back to
    // the page reads it.
    QAction* settingNav = FindAction(&window, QStringLiteral("Setting"));
    if (!dial(0x88) || !settingNav)
        return 1;
    settingNav->trigger();
    if (!dial(0x54)) {
        std::fprintf(stderr, "the type-20 sensor did not connect\n");
        return 1;
    }
    nav->trigger();
    Settle(300);
    WaitFor([&] { return area->widget()->isEnabled(); }, 60000);
    shoot("config-sensor-type20");
    if (!dial(0x88))
        return 1;
    Settle(300);
    WaitFor([&] { return area->widget()->isEnabled(); }, 60000);
    shoot("config-sensor-type8");
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    shoot("config-sensor-type8-end");

    QWidget* upgrade = show(QStringLiteral("system upgrade"));
    shoot("config-upgrade");

    // A firmware upgrade to a device in bank A, caught a third of the way.
    if (!dial(0x51))
        return 1;
    const QString firmware = files.filePath(QStringLiteral("FT-20931_v3.7.bin"));
    {
        QByteArray bin(24, '\0');
        const quint32 sizeA = 12000, sizeB = 12000;
        for (int i = 0; i < 4; ++i) {
            bin[i] = char(sizeA >> (8 * i));
            bin[4 + i] = char(sizeB >> (8 * i));
        }
        bin[10] = 6;  // board version 6, as the device
        bin[20] = 17;
        for (int i = 0; i < 24000; ++i)
            bin.append(char(i * 7));
        QFile f(firmware);
        if (!f.open(QIODevice::WriteOnly) || f.write(bin) != bin.size())
            return 1;
    }
    Named<QLineEdit>(upgrade, "UpgradeFileEdit")->setText(firmware);
    auto* upgradeBar = Named<QProgressBar>(upgrade, "UpgradeProgressBar");
    const int boxes = prompts.Count;
    Named<QPushButton>(upgrade, "UpgradeButton")->click();
    WaitFor([&] { return upgradeBar->value() >= 12000 * 2 / 5; }, 60000);
    shoot("config-upgrade-running");
    WaitFor([&] { return prompts.Count > boxes; }, 60000);

    // A log download and a host upgrade with the simulated ROS host.
    SimulatedRosHost host;
    host.SetLog(240507, QByteArray(180000, 'L'));
    RosHostScript script;
    script.answerAfter = 40000;
    host.SetScript(script);
    config->SetRosHostPort(host.Port());
    char loopback[4] = {127, 0, 0, 1};
    Named<IPAddress>(upgrade, "RosHostAddress")->setIP(loopback);
    const QString hostFile = files.filePath(QStringLiteral("ros_host_2.4.orvo"));
    {
        QFile f(hostFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(40000, 'U')) != 40000)
            return 1;
    }
    Named<QLineEdit>(upgrade, "RosUpgradeFileEdit")->setText(hostFile);
    int before = prompts.Count;
    Named<QPushButton>(upgrade, "RosUpgradeButton")->click();
    WaitFor([&] { return prompts.Count > before; }, 30000);
    Named<QLineEdit>(upgrade, "LogDateEdit")->setText(QStringLiteral("240507"));
    before = prompts.Count;
    Named<QPushButton>(upgrade, "GetLogButton")->click();
    WaitFor([&] { return prompts.Count > before; }, 30000);
    shoot("config-upgrade-after-log");

    if (!dial(17))
        return 1;
    QMetaObject::invokeMethod(page, "onRevealRunInfoTabLite");
    QWidget* log = show(QStringLiteral("running log"));
    auto* load = Named<QPushButton>(log, "LoadOverloadsButton");
    load->click();
    Settle(50);
    WaitFor([&] { return load->isEnabled(); }, 60000);
    shoot("config-running-log");

    peer.reset();
    std::printf("%d unreadable text(s) or control(s)\n", findings);
    return failures == 0 && findings == 0 ? 0 : 1;
}
