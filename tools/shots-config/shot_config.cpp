// Shows the configuration page connected to the simulated sensor over the TCP server link
// and saves a picture of every tab: the mass and centre-of-gravity table after a calculation,
// the sensor-config page for a moving-average family (type 17) and for type 8, the
// system-upgrade page, and the revealed running log with its records loaded.
// Usage: shot_config <out-dir> [width height]

#include "Almanac.h"
#include "ConfigForm.h"
#include "ConfigTab.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"
#include "SystemConfig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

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

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out-dir [width height]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int width = argc > 3 ? atoi(argv[2]) : 1600;
    const int height = argc > 3 ? atoi(argv[3]) : 900;

    SystemConfig* config = SystemConfig::GetInstance();
    auto* sensorModel = new SensorCorvus_500_20(QStringLiteral("Corvus"), QStringLiteral("500_20"));
    sensorModel->SetConnectType(kConnectTcps);
    config->SetSensor(sensorModel);
    config->SetSensorId(QStringLiteral("FT-20931"));
    MeasureController controller;
    controller.SetMCInstance(&controller);
    controller.SettingOk();
    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &controller, &MeasureController::onServerNewConnection);
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return 1;
    }

    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<TcpClientPeer> peer;
    auto dial = [&](int platformId) {
        auto next = std::make_unique<SimulatedSensor>(Family(platformId));
        auto nextPeer = std::make_unique<TcpClientPeer>(*next, server.serverPort());
        const bool ok = WaitFor([&] { return controller.IsConnect() && controller.GetPlatformId() == platformId; }, 10000);
        peer = std::move(nextPeer);
        sensor = std::move(next);
        return ok;
    };
    if (!dial(17)) {
        std::fprintf(stderr, "the simulated sensor did not connect\n");
        return 1;
    }

    Almanac plugin;
    plugin.SetMeasureController(&controller);
    ConfigForm* form = plugin.GetConfigForm();
    form->resize(width, height);
    form->show();
    plugin.UpdateUi();
    QTabWidget* tabs = form->GetTabWidget();
    const QList<ConfigTab*> pages = form->GetTabs();

    int failures = 0;
    auto shoot = [&](const char* name) {
        Settle(300);
        const QString path = out + QLatin1Char('/') + QLatin1String(name);
        const bool ok = form->grab().save(path);
        std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
        failures += ok ? 0 : 1;
    };
    auto show = [&](QWidget* tab) {
        tabs->setCurrentIndex(tabs->indexOf(tab) == 0 ? 1 : 0);
        tabs->setCurrentWidget(tab);
        WaitFor([&] { return MailboxExchange::Instance()->IsIdle(); }, 60000);
    };

    // The worked readings of a 2 kg load, calculated.
    ConfigTab* mass = pages[0];
    const char* const poses[3][6] = {{"21.1200", "-0.8000", "0.2844", "0.0203", "0.9712", "0.4324"},
                                     {"1.5899", "18.8198", "0.2746", "-0.9605", "-0.0053", "0.2380"},
                                     {"1.6287", "-0.9287", "19.9192", "-0.3659", "-0.1998", "0.0413"}};
    for (int pose = 0; pose < 3; ++pose) {
        QStringList texts;
        for (const char* t : poses[pose])
            texts << QString::fromLatin1(t);
        mass->SetRowTexts(pose, texts);
    }
    show(mass);
    mass->CalculateButton->click();
    shoot("config-mcog.png");

    show(pages[1]);
    shoot("config-sensor-type17.png");
    if (!dial(0x88)) {
        std::fprintf(stderr, "the type-8 sensor did not connect\n");
        return 1;
    }
    show(pages[1]);
    shoot("config-sensor-type8.png");

    show(pages[2]);
    shoot("config-upgrade.png");

    if (!dial(17))
        return 1;
    form->onRevealRunInfoTabLite();
    ConfigTab* log = form->GetRunInfoTab();
    show(log);
    log->LoadOverloadsButton->click();
    WaitFor([&] { return MailboxExchange::Instance()->IsIdle(); }, 60000);
    shoot("config-running-log.png");

    peer.reset();
    return failures == 0 ? 0 : 1;
}
