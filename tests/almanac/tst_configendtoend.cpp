// The configuration page end to end: the program loads the plug-in from its plug-in folder,
// the simulated sensor dials into the settings page's TCP server, and the page refreshes,
// saves, reads the running log and adapts to device families over that real link. The
// slow-sensor run uses the serial link on a pseudo-terminal, whose reply wait outlasts 2.5 s.

#include "ByteFixtures.h"
#include "AlmanacRig.h"
#include "MainWindowProbe.h"
#include "PromptRecorder.h"
#include "SimPeer.h"
#include "SimulatedSensor.h"

#include "IPCtrl.h"
#include "MainWindow.h"
#include "MeasureController.h"
#include "SensorPlugin.h"
#include "SystemConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPluginLoader>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStatusBar>

#include <cstring>
#include <memory>

namespace {

QByteArray ReadFrame(int address, int count)
{
    return SimRegisterRead(address, count);
}

QByteArray WriteFrame(int address, int length, const QByteArray& data)
{
    QByteArray f;
    f.append(char(0xFE)).append(char(address & 0xFF)).append(char(address >> 8));
    f.append(char(length & 0xFF)).append(char((length >> 8) | 0x80)).append(data);
    char x = 0;
    for (char c : f)
        x ^= c;
    return f.append(x);
}

// The register commands the sensor has seen since `from`.
QList<QByteArray> RegisterCommands(SimulatedSensor& sensor, int from = 0)
{
    QList<QByteArray> out;
    const QList<QByteArray> all = sensor.Commands();
    for (int i = from; i < all.size(); ++i)
        if (quint8(all[i].at(0)) == 0xFE)
            out << all[i];
    return out;
}

// The device's register writes, in order, as "address <- bytes".
QString WriteLog(SimulatedSensor& sensor)
{
    QStringList entries;
    for (const SimRegisterWrite& write : sensor.RegisterFile().Writes())
        entries << QStringLiteral("%1 <- %2").arg(write.address).arg(QString::fromLatin1(write.data.toHex(' ')));
    return entries.join(QStringLiteral("; "));
}

// One line on what a save did: the field as the page showed it, the box, the device's writes.
QString SaveReport(const QString& shown, const QString& box, SimulatedSensor& sensor)
{
    return QStringLiteral("shown %1; box \"%2\"; writes [%3]")
        .arg(shown, QString(box).replace(QLatin1Char('\n'), QLatin1String(": ")), WriteLog(sensor));
}

SimProfile Family(int platformId)
{
    SimProfile p;
    p.platformId = platformId;
    p.version = 0x03060507;
    return p;
}

// The program with the configuration plug-in, a confirmed sensor and the TCP server listening.
struct Program
{
    PromptRecorder prompts;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainWindowProbe> probe;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<TcpClientPeer> peer;
    QWidget* page = nullptr;
    QTabWidget* tabs = nullptr;
    quint16 port = 0;

    bool Open(int platformId = 17)
    {
        MainWindow::SetPluginFolder(QStringLiteral(ALMANAC_PLUGIN_DIR));
        window = std::make_unique<MainWindow>();
        probe = std::make_unique<MainWindowProbe>(window.get());
        window->show();
        page = probe->Page(QStringLiteral("ConfigForm"));
        if (!page)
            return false;
        tabs = Named<QTabWidget>(page, "ConfigTabWidget");
        probe->ConfirmSensor();
        port = MainWindowProbe::FreeLoopbackPort();
        probe->SelectServerLink(port);
        probe->SettingPage()->findChild<QPushButton*>(QStringLiteral("ConnectControlButton"))->click();
        return Dial(platformId);
    }

    // A sensor of the family dials in; a later one replaces the earlier connection.
    bool Dial(int platformId)
    {
        MeasureController* controller = MeasureController::GetInstance();
        // The device's identity is taken in the link's thread before the page hears of the
        // connect: the connect has been told once the controller has said so.
        QSignalSpy told(controller, &MeasureController::ConnectResult);
        auto connected = [&] {
            for (const QList<QVariant>& result : told)
                if (result[0].toInt() == kConnected)
                    return controller->IsConnect() && controller->GetPlatformId() == platformId;
            return false;
        };
        auto next = std::make_unique<SimulatedSensor>(Family(platformId));
        auto nextPeer = std::make_unique<TcpClientPeer>(*next, port);
        if (!nextPeer->IsConnected())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!connected() && clock.elapsed() < 10000)
            QTest::qWait(20);
        peer = std::move(nextPeer);
        sensor = std::move(next);
        return connected();
    }

    // Shows the tab (a change of tab refreshes it) and waits until its exchanges are done.
    QWidget* Show(const QString& text)
    {
        probe->NavAction(QStringLiteral("Configuration"))->trigger();
        QWidget* tab = TabByText(tabs, text);
        if (tabs->currentWidget() == tab)
            tabs->setCurrentIndex(0);
        tabs->setCurrentWidget(tab);
        Settle(tab);
        return tab;
    }

    // Presses a group's save, waits for its box and for the exchanges it started; the box's text.
    QString Save(QWidget* tab, const char* group)
    {
        const int before = prompts.prompts.size();
        SaveOf(tab, group)->click();
        if (!QTest::qWaitFor([&] { return prompts.prompts.size() > before; }, 10000))
            return QString();
        Settle(tab);
        return prompts.prompts.last().text;
    }

    // Waits until the tab's controls are enabled again (no exchange left).
    static void Settle(QWidget* tab)
    {
        QWidget* controls = tab->findChild<QScrollArea*>() ? tab->findChild<QScrollArea*>()->widget() : nullptr;
        auto* load = Named<QPushButton>(tab, "LoadOverloadsButton");
        QWidget* watched = controls ? controls : load;
        QTest::qWait(30);
        QTRY_VERIFY_WITH_TIMEOUT(!watched || watched->isEnabled(), 30000);
    }

    QString Text(QWidget* tab, const char* name) { return Named<QLineEdit>(tab, name)->text(); }
    bool Shown(QWidget* tab, const char* name)
    {
        QWidget* w = Named<QWidget>(tab, name);
        return w && !w->isHidden();
    }
};

// The plug-in's page over the serial link, with a controller of its own, to a simulated sensor
// on a pseudo-terminal.
struct SerialPage
{
    PromptRecorder prompts;
    SimulatedSensor sensor;
    PtyPeer peer;
    MeasureController controller;
    QWidget* page = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* tab = nullptr;  // sensor config

    explicit SerialPage(int platformId) : sensor(Family(platformId)), peer(sensor) {}
    ~SerialPage() { delete page; }

    bool Open()
    {
        UseSerialPort(UseSensor(6), peer.SlavePath());
        if (!StartLink(controller) || !QTest::qWaitFor([this] { return controller.IsConnect(); }, 10000))
            return false;
        QPluginLoader loader(QStringLiteral(ALMANAC_PLUGIN_DIR "/libAlmanac.so"));
        auto* plugin = qobject_cast<SensorPlugin*>(loader.instance());
        if (!plugin) {
            qWarning("%s", qPrintable(loader.errorString()));
            return false;
        }
        plugin->SetMeasureController(&controller);
        plugin->UpdateUi();
        page = plugin->GetWidget();
        page->resize(1200, 900);
        page->show();
        tabs = Named<QTabWidget>(page, "ConfigTabWidget");
        tab = TabByText(tabs, QStringLiteral("sensor config"));
        return QTest::qWaitForWindowExposed(page);
    }
};

}  // namespace

class TestConfigEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void refreshReadsEveryVisibleGroup();
    void saveWritesAndReadsBack();
    void runningLogNewestFirst();
    void familiesAndVersionLabel();
    void layoutFollowsTheConnectedDevice();
    void comingBackReadsTheNewDevice();
    void failedReReadIsNotSaved_data();
    void failedReReadIsNotSaved();
    void lateReplyIsNotTakenForTheNext_data();
    void lateReplyIsNotTakenForTheNext();
    void newDeviceShowsOnlyItsOwnValues_data();
    void newDeviceShowsOnlyItsOwnValues();
    void guiNeverBlocksOnASlowSensor();
    void lateReadLeavesTheLinkToTheRest();
    void unknownCodeIsNotWrittenBack_data();
    void unknownCodeIsNotWrittenBack();
};

void TestConfigEndToEnd::refreshReadsEveryVisibleGroup()
{
    Program program;
    QVERIFY(program.Open(17));
    SimulatedSensor& sensor = *program.sensor;
    const int before = sensor.Commands().size();
    QWidget* tab = program.Show(QStringLiteral("sensor config"));

    // Type 17 (a moving-average family): product id, time gap, then 396-398, 400, 399 twice, 384.
    QCOMPARE(RegisterCommands(sensor, before),
             (QList<QByteArray>{ReadFrame(412, 4), ReadFrame(476, 1), ReadFrame(396, 3), ReadFrame(400, 12),
                                ReadFrame(399, 1), ReadFrame(399, 1), ReadFrame(384, 12)}));
    QCOMPARE(Named<QLabel>(tab, "VersionLabel")->text(), QStringLiteral("sensor version: 3.6.5.7-17    product id: 200017"));
    for (const char* group : {"MassCentreGroup", "InstallAngleGroup", "FilterGroup", "IpPortGroup", "BaudFpsGroup",
                              "MovingAvgGroup", "ControllerIpCtrl", "BaudCombo", "DevIdEdit"})
        QVERIFY2(program.Shown(tab, group), group);
    for (const char* group : {"SysParamsGroup", "TcpGroup", "CoefGroup", "ForceGroup", "PidGroup", "FtBiasButton",
                              "FpsCombo", "FpsLabel"})
        QVERIFY2(!program.Shown(tab, group), group);
    QCOMPARE(Named<QGroupBox>(tab, "BaudFpsGroup")->title(), QStringLiteral("Baudrate Setting"));

    // Every visible control holds the device's value.
    QCOMPARE(program.Text(tab, "TimeGapEdit"), QStringLiteral("20"));
    QCOMPARE(Named<QComboBox>(tab, "BaudCombo")->currentText(), QStringLiteral("460800"));
    QCOMPARE(program.Text(tab, "DevIdEdit"), QStringLiteral("20"));
    QCOMPARE(program.Text(tab, "InstallAngleEdit"), QStringLiteral("29.50000"));
    QVERIFY(Named<QCheckBox>(tab, "UpsideDownCheck")->isChecked());
    QCOMPARE(Named<QComboBox>(tab, "FilterCombo")->currentText(), QStringLiteral("80Hz"));
    char address[6];
    QVERIFY(Named<IPCtrl>(tab, "ControllerIpCtrl")->getIP(address));
    QCOMPARE(QByteArray(address, 6), Hex("c0a8010a901f"));
    QVERIFY(Named<IPCtrl>(tab, "SensorIpCtrl")->getIP(address));
    QCOMPARE(QByteArray(address, 6), Hex("c0a80125a10f"));
    QVERIFY(program.prompts.prompts.isEmpty());
}

void TestConfigEndToEnd::saveWritesAndReadsBack()
{
    Program program;
    QVERIFY(program.Open(17));
    SimulatedSensor& sensor = *program.sensor;
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto& prompts = program.prompts.prompts;

    const QStringList mass = {"0.75", "0.002", "-0.004", "0.125"};
    for (int i = 0; i < 4; ++i)
        Named<QLineEdit>(tab, qPrintable(QStringLiteral("MassCentreEdit%1").arg(i)))->setText(mass[i]);
    Named<QLineEdit>(tab, "InstallAngleEdit")->setText(QStringLiteral("33.25"));
    Named<QCheckBox>(tab, "UpsideDownCheck")->setChecked(true);
    Named<QLineEdit>(tab, "TimeGapEdit")->setText(QStringLiteral("300"));
    Named<QComboBox>(tab, "BaudCombo")->setCurrentIndex(4);  // 691200: code 12
    Named<QLineEdit>(tab, "DevIdEdit")->setText(QStringLiteral("-1"));

    int from = sensor.Commands().size();
    const struct {
        const char* group;
        QList<QByteArray> frames;
        const char* message;
    } saves[] = {
        {"MassCentreGroup", {WriteFrame(320, 16, F32({0.75f, 0.002f, -0.004f, 0.125f}))}, "Saved successfully"},
        {"InstallAngleGroup", {WriteFrame(399, 0, Hex("01")), WriteFrame(400, 12, F32({33.25f, 0, 0}))},
         "Saved successfully"},
        {"MovingAvgGroup", {WriteFrame(476, 1, Hex("2c"))}, "Saved successfully"},
        {"BaudFpsGroup", {WriteFrame(396, 1, Hex("0c"))}, "Saved successfully, will take effect until next startup."},
    };
    for (const auto& save : saves) {
        const int shown = prompts.size();
        SaveOf(tab, save.group)->click();
        QTRY_COMPARE_WITH_TIMEOUT(prompts.size(), shown + 1, 10000);
        QCOMPARE(prompts.last().text, QString::fromLatin1(save.message));
        QCOMPARE(RegisterCommands(sensor, from), save.frames);
        from = sensor.Commands().size();
    }
    // "ft bias": every press writes 1 to 0x7FFD, checked or not.
    auto* bias = Named<QPushButton>(tab, "FtBiasButton");
    bias->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.last().text, QStringLiteral("Zeroed successfully"), 10000);
    QVERIFY(bias->isChecked());
    bias->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.size(), 6, 10000);
    QCOMPARE(sensor.RegisterFile().BiasWrites(), 2);
    QCOMPARE(RegisterCommands(sensor, from), (QList<QByteArray>{WriteFrame(0x7FFD, 1, Hex("01")),
                                                                WriteFrame(0x7FFD, 1, Hex("01"))}));

    // Read back: a new refresh shows what the device now holds.
    for (const char* edit : {"TimeGapEdit", "InstallAngleEdit", "DevIdEdit"})
        Named<QLineEdit>(tab, edit)->clear();
    Named<QComboBox>(tab, "BaudCombo")->setCurrentIndex(0);
    program.Show(QStringLiteral("sensor config"));
    QCOMPARE(program.Text(tab, "TimeGapEdit"), QStringLiteral("44"));
    QCOMPARE(program.Text(tab, "InstallAngleEdit"), QStringLiteral("33.25000"));
    QCOMPARE(Named<QComboBox>(tab, "BaudCombo")->currentText(), QStringLiteral("691200"));
    QCOMPARE(program.Text(tab, "DevIdEdit"), QStringLiteral("20"));  // written only on types 4, 12, 14
    QCOMPARE(sensor.Registers(320, 16), F32({0.75f, 0.002f, -0.004f, 0.125f}));
}

void TestConfigEndToEnd::runningLogNewestFirst()
{
    Program program;
    QVERIFY(program.Open(17));
    program.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(program.window.get()));
    QTabWidget* tabs = program.tabs;

    // Ctrl+Alt+L does nothing while another page is shown, and reveals the tab on this page.
    program.probe->NavAction(QStringLiteral("Zero"))
        ? program.probe->NavAction(QStringLiteral("Zero"))->trigger()
        : program.probe->Stack()->setCurrentIndex(0);
    QTest::keyClick(program.window.get(), Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(tabs->count(), 3);
    program.probe->NavAction(QStringLiteral("Configuration"))->trigger();
    QTest::keyClick(program.window.get(), Qt::Key_L, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(TabTexts(tabs), (QStringList{"mcog caculate", "running log", "sensor config", "system upgrade"}));
    QCOMPARE(tabs->currentIndex(), 3);

    QWidget* log = program.Show(QStringLiteral("running log"));
    QAbstractItemModel* model = TabModel(log);
    QCOMPARE(model->index(20, 1).data().toString(), QStringLiteral("42"));
    QCOMPARE(model->index(20, 3).data().toString(), QStringLiteral("2.000"));
    QCOMPARE(model->index(20, 5).data().toString(), QStringLiteral("5"));

    auto* load = Named<QPushButton>(log, "LoadOverloadsButton");
    load->click();
    QCOMPARE(load->text(), QStringLiteral("Clear Overloads"));
    Program::Settle(log);
    // Newest first: slots 2, 1, 0, 31, 30 hold the fifth to the first overload.
    for (int row = 0; row < 5; ++row) {
        const SimOverload record = program.sensor->RunningLog().Record(2 - row);
        QCOMPARE(model->index(row, 0).data().toString(), QString::number(record.bootNumber));
        QCOMPARE(model->index(row, 0).data().toString(), QString::number(42 - row));
        QCOMPARE(model->index(row, 1).data().toString(), QString::number(record.runSeconds / 3600.0, 'f', 3));
        for (int k = 0; k < 6; ++k)
            QCOMPARE(model->index(row, 2 + k).data().toString(), QString::number(double(record.values[k]), 'f', 3));
    }
    QCOMPARE(model->index(5, 0).data().toString(), QString());

    // Wrong reply bytes are reported in the status bar, and the rows keep their contents.
    load->click();  // clears
    QCOMPARE(model->index(0, 0).data().toString(), QString());
    program.sensor->RunningLog().SetWrongReplyByte(true);
    load->click();
    Program::Settle(log);
    QCOMPARE(model->index(0, 0).data().toString(), QString());
    QTRY_VERIFY(program.window->statusBar()->currentMessage().contains(
        QStringLiteral("not read: the sensor did not answer or refused the command")));
}

void TestConfigEndToEnd::familiesAndVersionLabel()
{
    Program program;
    QVERIFY(program.Open(0x45));  // type 5, bank A
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto* label = Named<QLabel>(tab, "VersionLabel");
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-5A    product id: 200005"));

    // Type 8: its coefficient, force and PID groups, read from the device; register 296 is
    // read too (the page has no fields for it). The tab in view refreshes when a device
    // connects, each device is a new simulated sensor: its commands are the refresh's.
    QVERIFY(program.Dial(0x88));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("sensor version: 3.6.5.7-8B    product id: 200008"), 30000);
    Program::Settle(tab);
    QCOMPARE(RegisterCommands(*program.sensor).mid(1, 4),
             (QList<QByteArray>{ReadFrame(424, 4), ReadFrame(428, 12), ReadFrame(440, 12), ReadFrame(296, 24)}));
    QCOMPARE(program.Text(tab, "CoefEdit"), QStringLiteral("1.250"));
    QCOMPARE(program.Text(tab, "ForceEdit1"), QStringLiteral("-10.000"));
    QCOMPARE(program.Text(tab, "PidEdit2"), QStringLiteral("0.050"));
    QVERIFY(program.Shown(tab, "FtBiasButton") && program.Shown(tab, "CoefGroup"));
    QCOMPARE(Named<QGroupBox>(tab, "BaudFpsGroup")->title(), QStringLiteral("fps Setting"));
    // On type 8 a baud save is refused without sending.
    int from = program.sensor->Commands().size();
    SaveOf(tab, "BaudFpsGroup")->click();
    QCOMPARE(program.prompts.prompts.last().text, QStringLiteral("Save failed\nnot available on this device (platform type 8)"));
    QCOMPARE(program.sensor->Commands().size(), from);

    // Type 19: only the system parameters (6 bytes), product id from register 24.
    QVERIFY(program.Dial(0x13));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("sensor version: 3.6.5.7-19    product id: 190019"), 30000);
    Program::Settle(tab);
    QCOMPARE(RegisterCommands(*program.sensor), (QList<QByteArray>{ReadFrame(24, 4), ReadFrame(28, 6)}));
    QVERIFY(program.Shown(tab, "SysParamsGroup"));
    QVERIFY(!program.Shown(tab, "IpPortGroup") && !program.Shown(tab, "InstallAngleGroup"));
    QVERIFY(!program.Shown(tab, "MassCentreGroup") && !program.Shown(tab, "BaudFpsGroup"));
    QCOMPARE(Named<QComboBox>(tab, "SysParamCombo1")->currentText(), QStringLiteral("N"));
    QCOMPARE(Named<QComboBox>(tab, "SysParamCombo3")->currentText(), QStringLiteral("115200"));
    QCOMPARE(program.Text(tab, "Addr485Edit"), QStringLiteral("22"));
    from = program.sensor->Commands().size();
    SaveOf(tab, "SysParamsGroup")->click();
    QTRY_COMPARE_WITH_TIMEOUT(program.prompts.prompts.last().text, QStringLiteral("Saved successfully"), 10000);
    QCOMPARE(RegisterCommands(*program.sensor, from), (QList<QByteArray>{WriteFrame(28, 6, Hex("020501160601"))}));

    // The same family in its boot loader: the mode letter and no product id read.
    QVERIFY(program.Dial(0xD3));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("sensor version: 3.6.5.7-19C"), 30000);
    Program::Settle(tab);
    QCOMPARE(RegisterCommands(*program.sensor), QList<QByteArray>{ReadFrame(28, 6)});
    // A later type-5 device has its own groups back, whatever type 19 hid.
    QVERIFY(program.Dial(0x05));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("sensor version: 3.6.5.7-5    product id: 200005"), 30000);
    Program::Settle(tab);
    QVERIFY(program.Shown(tab, "MassCentreGroup") && program.Shown(tab, "IpPortGroup"));
    QVERIFY(program.Shown(tab, "InstallAngleGroup") && program.Shown(tab, "MovingAvgGroup"));
    QVERIFY(!program.Shown(tab, "SysParamsGroup"));
}

// The sensor-config page takes the family of the device that connects, at once and without a
// change of tab, in either order of the two families; the tab in view is also read again.
void TestConfigEndToEnd::layoutFollowsTheConnectedDevice()
{
    Program program;
    QVERIFY(program.Open(17));
    QWidget* tab = TabByText(program.tabs, QStringLiteral("sensor config"));
    QVERIFY(program.tabs->currentWidget() != tab);
    const QStringList ownOf17 = {"MassCentreGroup", "InstallAngleGroup", "FilterGroup", "MovingAvgGroup", "IpPortGroup"};
    for (const QString& name : ownOf17)
        QTRY_VERIFY2(program.Shown(tab, qPrintable(name)), qPrintable(name));
    QVERIFY(!program.Shown(tab, "SysParamsGroup"));

    QVERIFY(program.Dial(20));
    QTRY_VERIFY(program.Shown(tab, "SysParamsGroup"));
    for (const QString& name : ownOf17)
        QVERIFY2(!program.Shown(tab, qPrintable(name)), qPrintable(name));
    QVERIFY(program.tabs->currentWidget() != tab);
    QVERIFY(RegisterCommands(*program.sensor).isEmpty());  // a tab not in view reads nothing

    QVERIFY(program.Dial(17));
    for (const QString& name : ownOf17)
        QTRY_VERIFY2(program.Shown(tab, qPrintable(name)), qPrintable(name));
    QVERIFY(!program.Shown(tab, "SysParamsGroup"));

    // With the tab in view, a new device's version and values are read as on a change of tab.
    program.Show(QStringLiteral("sensor config"));
    auto* label = Named<QLabel>(tab, "VersionLabel");
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-17    product id: 200017"));
    QVERIFY(program.Dial(0x88));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("sensor version: 3.6.5.7-8B    product id: 200008"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(program.Text(tab, "CoefEdit"), QStringLiteral("1.250"), 30000);
    QVERIFY(program.Shown(tab, "CoefGroup") && !program.Shown(tab, "MassCentreGroup"));
}

// A device that connects while another page is shown is read when the tab comes back into
// view; until its values are in the fields, a save writes nothing and says why.
void TestConfigEndToEnd::comingBackReadsTheNewDevice()
{
    Program program;
    QVERIFY(program.Open(0x51));  // type 17, bank A
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto* label = Named<QLabel>(tab, "VersionLabel");
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-17A    product id: 200017"));
    auto& prompts = program.prompts.prompts;
    QVERIFY(prompts.isEmpty());

    program.probe->NavAction(QStringLiteral("Setting"))->trigger();
    QVERIFY(!tab->isVisible());
    QVERIFY(program.Dial(0x54));  // type 20, bank A: register 28 holds 02 05 01 17 06 01 00 00
    QTRY_VERIFY(program.Shown(tab, "SysParamsGroup"));  // the connect has reached the page
    SimulatedSensor& sensor = *program.sensor;
    const QByteArray held = Hex("0205011706010000");
    QCOMPARE(sensor.Registers(28, 8), held);
    QCOMPARE(program.tabs->currentWidget(), tab);

    // Out of view nothing is read, and the fields hold no value of this device: no save.
    Named<QLineEdit>(tab, "Addr485Edit")->setText(QStringLiteral("1"));
    QVERIFY(QMetaObject::invokeMethod(tab, "SaveSysParams"));
    QCOMPARE(prompts.size(), 1);
    QCOMPARE(prompts.last().text, QStringLiteral("Save failed\nthe values of \"system parameters\" were not read from "
                                                 "the connected device; they are read when this tab is shown"));

    // Back on the page (the same tab, no change of tab): the reads start at once, and a save
    // while they run is refused as well.
    program.probe->NavAction(QStringLiteral("Configuration"))->trigger();
    QVERIFY(tab->isVisible());
    QVERIFY(QMetaObject::invokeMethod(tab, "SaveSysParams"));
    QCOMPARE(prompts.size(), 2);
    QCOMPARE(prompts.last().text, QStringLiteral("Save failed\nthe values of \"system parameters\" are still being "
                                                 "read from the connected device"));
    Program::Settle(tab);
    QCOMPARE(RegisterCommands(sensor), (QList<QByteArray>{ReadFrame(24, 4), ReadFrame(28, 8)}));
    QCOMPARE(sensor.Registers(28, 8), held);
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-20A    product id: 190020"));
    const char* const shown[5] = {"2 scales", "N", "500", "115200", "detare"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(Named<QComboBox>(tab, qPrintable(QStringLiteral("SysParamCombo%1").arg(i)))->currentText(),
                 QString::fromLatin1(shown[i]));
    QCOMPARE(program.Text(tab, "Addr485Edit"), QStringLiteral("23"));

    // Read, the values are the device's: a changed address is saved with the rest as read.
    Named<QLineEdit>(tab, "Addr485Edit")->setText(QStringLiteral("9"));
    SaveOf(tab, "SysParamsGroup")->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.size(), 3, 10000);
    QCOMPARE(prompts.last().text, QStringLiteral("Saved successfully"));
    QCOMPARE(sensor.Registers(28, 8), Hex("0205010906010000"));
}

void TestConfigEndToEnd::failedReReadIsNotSaved_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("read");    // what the combo shows of the device's value
    QTest::addColumn<QString>("zeros");   // and after a failed read: the value of zeros, or none

    // Upside down, filter 50 Hz; 115200 Bd (zeros are no baud code of the list).
    QTest::newRow("399") << 399 << Hex("85") << "FilterGroup" << "Filter select" << "FilterCombo" << "50Hz" << "200Hz";
    QTest::newRow("396") << 396 << Hex("08") << "BaudFpsGroup" << "Baudrate Setting" << "BaudCombo" << "115200"
                         << "";
}

// A register read once, then not answered when the tab reads it again: what the page shows
// then is not the device's, and a save with the tab in view writes nothing and reads it again.
void TestConfigEndToEnd::failedReReadIsNotSaved()
{
    QFETCH(int, address);
    QFETCH(QByteArray, held);
    QFETCH(QString, group);
    QFETCH(QString, title);
    QFETCH(QString, combo);
    QFETCH(QString, read);
    QFETCH(QString, zeros);

    Program program;
    QVERIFY(program.Open(0x51));  // type 17, bank A
    SimulatedSensor& sensor = *program.sensor;
    sensor.RegisterFile().Write(address, held);
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto* shown = Named<QComboBox>(tab, qPrintable(combo));
    auto* upsideDown = Named<QCheckBox>(tab, "UpsideDownCheck");
    QCOMPARE(shown->currentText(), read);
    if (address == 399)
        QVERIFY(upsideDown->isChecked());

    SimFaults silent;
    silent.silentRegister = address;
    sensor.SetFaults(silent);
    const int before = sensor.Commands().size();
    QSignalSpy told(tab, SIGNAL(StatusMessage(QString)));
    program.Show(QStringLiteral("sensor config"));
    QVERIFY(RegisterCommands(sensor, before).contains(ReadFrame(address, address == 396 ? 3 : 1)));
    QCOMPARE(shown->currentText(), zeros);
    if (address == 399)
        QVERIFY(!upsideDown->isChecked());
    QStringList texts;
    for (const QList<QVariant>& message : told)
        texts << message[0].toString();
    // Every other register of the refresh is read, the one after it too.
    QVERIFY2(!texts.isEmpty() && texts.filter(QStringLiteral("Register %1 not read: ").arg(address)).size() == texts.size(),
             qPrintable(texts.join('|')));

    // The device answers again; what the page shows was never read from it.
    sensor.SetFaults(SimFaults());
    const int from = sensor.Commands().size();
    const QString box = program.Save(tab, qPrintable(group));
    qInfo("register %d holds %s: %s", address, held.toHex().constData(),
          qPrintable(SaveReport(zeros, box, sensor)));
    QCOMPARE(box, QStringLiteral("Save failed\nthe values of \"%1\" were not read from the connected device; they are "
                                 "being read now: save again once they are shown")
                      .arg(title));
    QVERIFY(sensor.RegisterFile().Writes().isEmpty());
    QCOMPARE(RegisterCommands(sensor, from), QList<QByteArray>{ReadFrame(address, address == 396 ? 3 : 1)});
    QCOMPARE(shown->currentText(), read);
    QCOMPARE(sensor.Registers(address, 1), held);
}

void TestConfigEndToEnd::lateReplyIsNotTakenForTheNext_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("readOnTime");

    // The link waits 2.1 s for a reply; the next read, before it is sent, drops what comes for
    // 1.4 s more.
    QTest::newRow("withinTheDrop") << 2500 << true;
    // Later still, the device answers the next read behind the late reply, after that read's
    // wait or together with the late one: the read is not taken either way.
    QTest::newRow("afterTheDrop") << 5000 << false;
}

// The product-id read answered after the link gave up on it: its reply (FE C9 2C 01 00 on this
// device) is never taken for the one-byte read of register 476 that follows.
void TestConfigEndToEnd::lateReplyIsNotTakenForTheNext()
{
    QFETCH(int, lateMs);
    QFETCH(bool, readOnTime);

    Program program;
    QVERIFY(program.Open(0x51));
    SimulatedSensor& sensor = *program.sensor;
    sensor.RegisterFile().Write(412, Hex("c92c0100"));
    sensor.RegisterFile().Write(476, Hex("0a"));
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto* label = Named<QLabel>(tab, "VersionLabel");
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-17A    product id: 77001"));
    QCOMPARE(program.Text(tab, "TimeGapEdit"), QStringLiteral("10"));

    SimFaults late;
    late.lateRegister = 412;
    late.lateRegisterMs = lateMs;
    late.lateReads = 1;
    sensor.SetFaults(late);
    const int before = sensor.Commands().size();
    program.Show(QStringLiteral("sensor config"));
    QCOMPARE(RegisterCommands(sensor, before).mid(0, 2), (QList<QByteArray>{ReadFrame(412, 4), ReadFrame(476, 1)}));
    QCOMPARE(label->text(), QStringLiteral("sensor version: 3.6.5.7-17A"));

    // A save of what the page shows writes the device's own value, or nothing.
    const QString shown = program.Text(tab, "TimeGapEdit");
    const QString box = program.Save(tab, "MovingAvgGroup");
    qInfo("476 holds 0a: %s", qPrintable(SaveReport(shown, box, sensor)));
    QCOMPARE(shown, QStringLiteral("10"));
    if (readOnTime) {
        QCOMPARE(box, QStringLiteral("Saved successfully"));
        QCOMPARE(WriteLog(sensor), QStringLiteral("476 <- 0a"));
    } else {
        QCOMPARE(box, QStringLiteral("Save failed\nthe values of \"MovingAVG parameters\" were not read from the "
                                     "connected device; they are being read now: save again once they are shown"));
        QVERIFY(sensor.RegisterFile().Writes().isEmpty());
        QCOMPARE(program.Text(tab, "TimeGapEdit"), QStringLiteral("10"));
    }
}

void TestConfigEndToEnd::newDeviceShowsOnlyItsOwnValues_data()
{
    QTest::addColumn<int>("platformId");
    QTest::addColumn<QStringList>("tcp");  // the TCP fields on the new device

    const QStringList typed = {"1", "2", "3", "4", "5", "6"};
    QTest::newRow("type8") << 0x08 << QStringList{"", "", "", "", "", ""};
    QTest::newRow("type10") << 0x0A << QStringList{"0.100", "0.200", "0.300", "1.000", "2.000", "3.000"};
    QTest::newRow("type6") << 0x06 << typed;  // the user types them on type 6
}

// A device whose refresh does not read the time gap shows none after a device that had one,
// and a save of it writes nothing until the user types one; what the user fills stays.
void TestConfigEndToEnd::newDeviceShowsOnlyItsOwnValues()
{
    QFETCH(int, platformId);
    QFETCH(QStringList, tcp);

    Program program;
    QVERIFY(program.Open(0x51));
    program.sensor->RegisterFile().Write(476, Hex("0a"));
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    QCOMPARE(program.Text(tab, "TimeGapEdit"), QStringLiteral("10"));
    const QStringList mass = {"2", "0.01", "-0.02", "0.05"};
    for (int i = 0; i < 4; ++i)
        Named<QLineEdit>(tab, qPrintable(QStringLiteral("MassCentreEdit%1").arg(i)))->setText(mass[i]);
    for (int i = 0; i < 6; ++i)
        Named<QLineEdit>(tab, qPrintable(QStringLiteral("TcpEdit%1").arg(i)))->setText(QString::number(i + 1));

    program.probe->NavAction(QStringLiteral("Setting"))->trigger();
    QVERIFY(program.Dial(platformId));
    SimulatedSensor& sensor = *program.sensor;
    sensor.RegisterFile().Write(476, Hex("19"));
    program.probe->NavAction(QStringLiteral("Configuration"))->trigger();
    QVERIFY(tab->isVisible());
    Program::Settle(tab);
    QVERIFY(!RegisterCommands(sensor).isEmpty());
    for (const QByteArray& command : RegisterCommands(sensor))
        QVERIFY(command != ReadFrame(476, 1));
    QVERIFY(program.Shown(tab, "MovingAvgGroup"));

    const QString shown = program.Text(tab, "TimeGapEdit");
    const QString box = program.Save(tab, "MovingAvgGroup");
    qInfo("476 holds 19 on the new device: %s", qPrintable(SaveReport(shown, box, sensor)));
    QCOMPARE(shown, QString());
    QCOMPARE(box, QStringLiteral("Save failed\ntimegap(0-255) is empty"));
    QVERIFY(sensor.RegisterFile().Writes().isEmpty());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(program.Text(tab, qPrintable(QStringLiteral("MassCentreEdit%1").arg(i))), mass[i]);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(program.Text(tab, qPrintable(QStringLiteral("TcpEdit%1").arg(i))), tcp[i]);
    // Typed, it is the user's value.
    Named<QLineEdit>(tab, "TimeGapEdit")->setText(QStringLiteral("30"));
    QCOMPARE(program.Save(tab, "MovingAvgGroup"), QStringLiteral("Saved successfully"));
    QCOMPARE(WriteLog(sensor), QStringLiteral("476 <- 1e"));
}

void TestConfigEndToEnd::guiNeverBlocksOnASlowSensor()
{
    SerialPage serial(17);
    QVERIFY(serial.Open());
    QWidget* tab = serial.tab;
    auto& prompts = serial.prompts;

    // A save takes what was read from the device: the tab reads it first.
    serial.tabs->setCurrentWidget(tab);
    Program::Settle(tab);
    Named<QLineEdit>(tab, "TimeGapEdit")->setText(QStringLiteral("25"));
    QTest::qWait(100);  // the first paint of the page is not part of the exchange

    SimFaults faults;
    faults.replyDelayMs = 2500;
    serial.sensor.SetFaults(faults);
    EventLoopLag lag;
    QElapsedTimer clock;
    clock.start();
    SaveOf(tab, "MovingAvgGroup")->click();
    qInfo("the press itself (encode, post, controls disabled): %lld ms", clock.elapsed());
    QVERIFY(RunLoopUntil([&] { return !prompts.prompts.isEmpty(); }, 10000));
    lag.Stop();
    const qint64 took = clock.elapsed();
    qInfo("register exchange with a sensor answering after 2.5 s: %lld ms, \"%s\"; %s (goal < 20 ms)", took,
          qPrintable(prompts.prompts[0].text.replace(QLatin1Char('\n'), QLatin1String(": "))), qPrintable(lag.Told()));
    QVERIFY(took >= 2500);
    // An exchange that held the GUI thread until the reply would hold it for the sensor's 2.5 s.
    QVERIFY2(lag.KeptTurning(), qPrintable(lag.Told()));
    QVERIFY2(lag.Firings() > 20, qPrintable(QString::number(lag.Firings())));
}

// On the serial link, a read the device answers 7 s late (the device answers the reads behind
// it only after it): every read of the refresh behind it still reaches the device, and no field
// shows a value that was not read from it.
void TestConfigEndToEnd::lateReadLeavesTheLinkToTheRest()
{
    SerialPage serial(17);
    QVERIFY(serial.Open());
    SimulatedSensor& sensor = serial.sensor;
    QWidget* tab = serial.tab;
    SimFaults late;
    late.lateRegister = 476;
    late.lateRegisterMs = 7000;
    late.lateReads = 1;
    sensor.SetFaults(late);
    QSignalSpy told(tab, SIGNAL(StatusMessage(QString)));
    QElapsedTimer clock;
    clock.start();
    serial.tabs->setCurrentWidget(tab);
    Program::Settle(tab);
    QStringList texts;
    for (const QList<QVariant>& message : told)
        texts << message[0].toString();
    auto* baud = Named<QComboBox>(tab, "BaudCombo");
    const QString devId = Named<QLineEdit>(tab, "DevIdEdit")->text();
    qInfo("refresh with 476 answered 7 s late: %lld ms; baud \"%s\", device id \"%s\", time gap \"%s\"; %s",
          clock.elapsed(), qPrintable(baud->currentText()), qPrintable(devId),
          qPrintable(Named<QLineEdit>(tab, "TimeGapEdit")->text()), qPrintable(texts.join(QStringLiteral("; "))));
    QCOMPARE(RegisterCommands(sensor),
             (QList<QByteArray>{ReadFrame(412, 4), ReadFrame(476, 1), ReadFrame(396, 3), ReadFrame(400, 12),
                                ReadFrame(399, 1), ReadFrame(399, 1), ReadFrame(384, 12)}));
    QVERIFY2(texts.filter(QStringLiteral("Register 476 not read: ")).size() == 1, qPrintable(texts.join('|')));
    // The device holds 460800 and device id 20; what the fields show is that, or nothing.
    QVERIFY2(QStringList({QStringLiteral("460800"), QString()}).contains(baud->currentText()), qPrintable(baud->currentText()));
    QVERIFY2(QStringList({QStringLiteral("20"), QString()}).contains(devId), qPrintable(devId));
    QCOMPARE(Named<QLineEdit>(tab, "TimeGapEdit")->text(), QString());
}

// A baud or frame-rate code that the page's list does not hold is shown as it is, and a save
// writes nothing for it until the user has chosen an entry.
void TestConfigEndToEnd::unknownCodeIsNotWrittenBack_data()
{
    QTest::addColumn<int>("platformId");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<QString>("written");

    // Code 7 in register 396 of a type-17 device, in register 398 of a type-2 device.
    QTest::newRow("baud") << 17 << 396 << "BaudCombo" << "Baudrate" << 5 << "396 <- 0b";
    QTest::newRow("fps") << 2 << 398 << "FpsCombo" << "fps" << 0 << "398 <- 0a";
}

void TestConfigEndToEnd::unknownCodeIsNotWrittenBack()
{
    QFETCH(int, platformId);
    QFETCH(int, address);
    QFETCH(QString, combo);
    QFETCH(QString, field);
    QFETCH(int, chosen);
    QFETCH(QString, written);

    Program program;
    QVERIFY(program.Open(platformId));
    SimulatedSensor& sensor = *program.sensor;
    sensor.RegisterFile().Write(address, Hex("07"));
    QWidget* tab = program.Show(QStringLiteral("sensor config"));
    auto* shown = Named<QComboBox>(tab, qPrintable(combo));
    const QString text = shown->currentText();
    const QString box = program.Save(tab, "BaudFpsGroup");
    qInfo("%d holds 07: %s", address, qPrintable(SaveReport(text, box, sensor)));
    QCOMPARE(text, QStringLiteral("unknown code 7"));
    QCOMPARE(box, QStringLiteral("Save failed\n%1 holds the unknown code 7: choose a value").arg(field));
    QVERIFY(sensor.RegisterFile().Writes().isEmpty());
    QCOMPARE(sensor.Registers(address, 1), Hex("07"));

    // Chosen by the user, an entry of the list is written.
    shown->setCurrentIndex(chosen);
    QCOMPARE(program.Save(tab, "BaudFpsGroup"), QStringLiteral("Saved successfully, will take effect until next startup."));
    QCOMPARE(WriteLog(sensor), written);
}

QTEST_MAIN(TestConfigEndToEnd)
#include "tst_configendtoend.moc"
