// Scenarios of a whole run on the settings page, each in a process of its own: the sensor
// choice, the averaging windows reaching the test-data store, and connecting, listening and
// disconnecting through the real measurement controller with scripted transports.

#include "CoreUi.h"
#include "MeasureController.h"
#include "PromptRecorder.h"
#include "Sensor.h"
#include "SensorTestData.h"
#include "SettingFormProbe.h"
#include "SettingRun.h"
#include "StubTransport.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

const char* const kTypeRadios[] = {"SerialPortRadioButton", "TcpsRadioButton", "UdpRadioButton", "ModbusTcpRadioButton",
                                   "LiTaiTcpRadioButton", "EtherCatRadioButton", "CanFdRadioButton", "JyusbRadioButton"};

bool RadiosEnabled(QWidget* page, bool enabled)
{
    for (const char* name : kTypeRadios) {
        if (Find<QAbstractButton>(page, name)->isEnabled() != enabled)
            return false;
    }
    return true;
}

// What the stub transports of the current test do and saw.
std::shared_ptr<StubScript> Script;

void ResetScript()
{
    Script = std::make_shared<StubScript>();
}

}  // namespace

class TestSettingSession : public QObject
{
    Q_OBJECT
private slots:
    void init() { ResetScript(); }
    void sensorChoice_data();
    void sensorChoice();
    void averagingReachesTestData();
    void connectAndDisconnect();
    void failedConnect();
    void connectWithoutTransport();
    void listenAndExitListen();
    void listenOnPortInUse();
    void failedAttemptOnServerKeepsListening();
    void translatedConnectControl();

private:
    PromptRecorder Prompts;
};

void TestSettingSession::sensorChoice_data()
{
    // Type index to choose (-1: keep the form's), range index, serial text, then what the
    // confirmation builds.
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("rangeText");
    QTest::addColumn<QString>("sensorId");
    QTest::addColumn<int>("channels");

    QTest::newRow("corvus-170-06") << 0 << 0 << "11111" << "SensorCorvus_170_06" << "170-06" << "Corvus-170-06-11111" << 6;
    QTest::newRow("corvus-200-10") << -1 << 1 << "11111" << "SensorCorvus_200_10" << "200-10" << "Corvus-200-10-11111" << 6;
    QTest::newRow("corvus-500-20") << -1 << 2 << "4711" << "SensorCorvus_500_20" << "500-20" << "Corvus-500-20-4711" << 6;
    QTest::newRow("kestrel-5-5") << 1 << 0 << "11111" << "SensorKestrel_5_5" << "5-5" << "Kestrel-5-5-11111" << 1;
    QTest::newRow("corvus-empty-serial") << -1 << 1 << "" << "SensorCorvus_200_10" << "200-10" << "Corvus-200-10-" << 6;
}

void TestSettingSession::sensorChoice()
{
    QFETCH(int, type);
    QFETCH(int, range);
    QFETCH(QString, serial);
    QFETCH(QString, model);
    QFETCH(QString, rangeText);
    QFETCH(QString, sensorId);
    QFETCH(int, channels);

    SystemConfig* config = SystemConfig::GetInstance();
    SettingForm page;
    auto* typeBox = Find<QComboBox>(&page, "SensorTypeCombobox");
    if (type >= 0) {
        // Through the other series and back, so the page's own list is in place.
        typeBox->setCurrentIndex(1 - type);
        typeBox->setCurrentIndex(type);
    }
    Find<QComboBox>(&page, "SensorRangeCombobox")->setCurrentIndex(range);
    Find<QLineEdit>(&page, "SensorIdEdit")->setText(serial);

    // The receivers of the confirmation find the sensor and its id stored, the groups not yet
    // unlocked.
    bool storedFirst = false;
    connect(&page, &SettingForm::SensorSettingOk, [&] {
        storedFirst = config->GetSensor() && config->SensorId() == sensorId
                      && Find<QWidget>(&page, "SensorInfoGroupbox")->isEnabled()
                      && !Find<QWidget>(&page, "ConnectInfoGroupbox")->isEnabled();
    });
    QSignalSpy confirmed(&page, &SettingForm::SensorSettingOk);
    Find<QPushButton>(&page, "SensorIdOkButton")->click();
    QCOMPARE(confirmed.count(), 1);
    QVERIFY(storedFirst);

    Sensor* sensor = config->GetSensor();
    QVERIFY(sensor);
    QCOMPARE(QString(sensor->metaObject()->className()), model);
    QCOMPARE(sensor->Name(), typeBox->currentText());
    QCOMPARE(sensor->Range(), rangeText);
    QCOMPARE(sensor->ChannelCount(), channels);
    QCOMPARE(config->SensorId(), sensorId);

    QVERIFY(!Find<QWidget>(&page, "SensorInfoGroupbox")->isEnabled());
    for (const char* name : {"ConnectInfoGroupbox", "SerialPortGroupBox", "TestSettingGroupbox",
                             "ZeroTestSettingGroupbox", "AcquireSettingGroupbox", "EtherCatRadioButton", "CanFdRadioButton"})
        QVERIFY2(Find<QWidget>(&page, name)->isEnabled(), name);
    // The CAN ids of the device kind shown reach the sensor's record.
    QCOMPARE(sensor->GetCanPara()->host_id, 0x18000010u);
    QCOMPARE(sensor->GetCanPara()->device_id, 0x18000015u);

    // One sensor per run: the locked group cannot be confirmed again.
    Find<QPushButton>(&page, "SensorIdOkButton")->click();
    page.on_SensorIdOkButton_clicked();
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(config->GetSensor(), sensor);
}

void TestSettingSession::averagingReachesTestData()
{
    // Without a controller the store stays in this thread and takes its batches here.
    SettingForm page;
    Find<QPushButton>(&page, "SensorIdOkButton")->click();
    SensorTestData* data = SensorTestData::GetInstance();
    data->UpdateElements();

    // One sample per millisecond for 3 s; every channel reads 1 in the last 500 ms, 0 before.
    auto* batch = new QList<SensorLineData>;
    for (int k = 1; k <= 3000; ++k) {
        const float v = k > 2500 ? 1.0f : 0.0f;
        batch->append(SensorLineData(k / 1000.0, 25.0f, QList<float>{v, v, v, v, v, v}));
    }
    data->AddSensorLineData(batch);

    auto configure = [&page](int calibration, int inspect, int zero) {
        Find<QSpinBox>(&page, "CalibrationAveragePointSpin")->setValue(calibration);
        Find<QSpinBox>(&page, "InspectAveragePointSpin")->setValue(inspect);
        Find<QSpinBox>(&page, "ZeroAveragePointSpin")->setValue(zero);
        Find<QPushButton>(&page, "AcquireAveragePointButton")->click();
    };
    // Window of 10 ms: all ones; 1000 ms: about half; 2000 ms: about a quarter.
    auto level = [data](int kind) {
        const SensorLineData latest = data->GetLeatestData(kind);
        return latest.values.isEmpty() ? -1.0f : latest.values.first();
    };

    configure(10, 1000, 2000);
    const float full = level(kLatestCalibration);
    QVERIFY(full > 0.0f);
    QVERIFY(qAbs(level(kLatestInspect) / full - 0.5f) < 0.01f);
    QVERIFY(qAbs(level(kLatestZero) / full - 0.25f) < 0.01f);

    configure(2000, 10, 1000);
    QVERIFY(qAbs(level(kLatestCalibration) / full - 0.25f) < 0.01f);
    QVERIFY(qAbs(level(kLatestInspect) / full - 1.0f) < 0.01f);
    QVERIFY(qAbs(level(kLatestZero) / full - 0.5f) < 0.01f);
}

void TestSettingSession::connectAndDisconnect()
{
    StubTransport::Install(kConnectSerialPort, Script);
    Script->blockConnect = true;
    Run run;

    run.Button()->click();
    // Disabled the moment it is pressed, until the result.
    QVERIFY(!run.Button()->isEnabled());
    QVERIFY(RadiosEnabled(run.page.get(), false));
    QTRY_COMPARE(Script->connects.load(), 1);
    QTRY_COMPARE(run.Button()->text(), QString("Connectting"));
    QVERIFY(!run.Button()->isEnabled());
    run.Button()->click();  // ignored while connecting
    Script->ReleaseAll();
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QVERIFY(run.Button()->isEnabled());
    QVERIFY(run.Lamp());
    QVERIFY(RadiosEnabled(run.page.get(), false));
    QCOMPARE(Script->created.load(), 1);

    // The disconnect waits on timers: the window keeps handling events throughout.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    run.Button()->click();
    QVERIFY(!run.Button()->isEnabled());
    QVERIFY(!run.Lamp());
    QTRY_COMPARE(Script->disconnects.load(), 1);
    QVERIFY(!run.Button()->isEnabled());  // the serial link settles before it may reopen
    QTRY_VERIFY_WITH_TIMEOUT(run.Button()->isEnabled(), 10000);
    QVERIFY(clock.elapsed() >= ConnectionStateMachine::kStopToDisconnectMs + ConnectionStateMachine::kSerialSettleMs);
    QVERIFY2(ticks >= 20, qPrintable(QString("event loop ran %1 times").arg(ticks)));
    QCOMPARE(run.Button()->text(), QString("Connect"));
    QVERIFY(RadiosEnabled(run.page.get(), true));

    // Connecting again replaces the transport.
    run.Button()->click();
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QCOMPARE(Script->created.load(), 2);
    QVERIFY(Prompts.prompts.isEmpty());
}

void TestSettingSession::failedConnect()
{
    StubTransport::Install(kConnectUdp, Script);
    Script->connectOk = false;
    Run run;
    run.Select("UdpRadioButton");
    Find<QLineEdit>(run.page.get(), "IPEdit")->setText("127.0.0.1");
    run.Button()->click();
    QTRY_COMPARE(Script->connects.load(), 1);
    QTRY_VERIFY(run.Button()->isEnabled());
    QCOMPARE(run.Button()->text(), QString("Connect"));
    QVERIFY(!run.Lamp());
    QVERIFY(RadiosEnabled(run.page.get(), true));
    QVERIFY(Prompts.prompts.isEmpty());  // a failed connection shows on the button only
}

void TestSettingSession::connectWithoutTransport()
{
    MeasureController::RegisterTransport(kConnectJyusb, nullptr);
    Run run;
    run.Select("JyusbRadioButton");
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("Connect"));
    QVERIFY(run.Button()->isEnabled());
    QCOMPARE(Prompts.prompts.size(), 1);
    QCOMPARE(Prompts.prompts.first().icon, QMessageBox::Warning);
}

void TestSettingSession::listenAndExitListen()
{
    StubTransport::Install(kConnectTcps, Script);
    Run run;
    run.Select("TcpsRadioButton");
    QCOMPARE(run.Button()->text(), QString("Listen"));
    const quint16 port = FreeLoopbackPort();
    QVERIFY(port != 0);
    run.SetPort(port);

    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("ExitListen"));
    QVERIFY(RadiosEnabled(run.page.get(), false));
    // The server listens on the port it was given: the field is fixed until it stops.
    auto* portEdit = Find<QLineEdit>(run.page.get(), "PortEdit");
    QVERIFY(!portEdit->isEnabled());
    QTcpSocket sensor;
    QVERIFY(ConnectTo(port, sensor));
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QVERIFY(run.Lamp());
    QCOMPARE(Script->withSocket.load(), 1);

    // Disconnecting closes the server as well.
    run.Button()->click();
    QVERIFY(!run.Button()->isEnabled());
    QTRY_COMPARE(run.Button()->text(), QString("Listen"));
    QVERIFY(run.Button()->isEnabled());
    // Queued to the worker loop just before the page went idle: performed there shortly.
    QTRY_COMPARE(Script->disconnects.load(), 1);
    QVERIFY(!run.Lamp());
    QTcpSocket late;
    QVERIFY(!ConnectTo(port, late));

    // Listen, exit, listen again: the server is wired to the controller only once.
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("ExitListen"));
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("Listen"));
    QVERIFY(RadiosEnabled(run.page.get(), true));
    QVERIFY(portEdit->isEnabled());
    QTcpSocket refused;
    QVERIFY(!ConnectTo(port, refused));
    run.Button()->click();
    QTcpSocket again;
    QVERIFY(ConnectTo(port, again));
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QCOMPARE(Script->created.load(), 2);
    QVERIFY(Prompts.prompts.isEmpty());
}

void TestSettingSession::listenOnPortInUse()
{
    StubTransport::Install(kConnectTcps, Script);
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    Run run;
    run.Select("TcpsRadioButton");
    run.SetPort(occupant.serverPort());
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("Listen"));
    QVERIFY(run.Button()->isEnabled());
    QCOMPARE(Prompts.prompts.size(), 1);
    QVERIFY2(Prompts.prompts.first().text.contains(QString::number(occupant.serverPort())),
             qPrintable(Prompts.prompts.first().text));
    QVERIFY(RadiosEnabled(run.page.get(), true));
}

void TestSettingSession::failedAttemptOnServerKeepsListening()
{
    StubTransport::Install(kConnectTcps, Script);
    Script->connectOk = false;
    Run run;
    run.Select("TcpsRadioButton");
    const quint16 port = run.ListenOnFreePort();
    QVERIFY(port != 0);
    QSignalSpy results(run.controller, &MeasureController::ConnectResult);

    QTcpSocket first;
    QVERIFY(ConnectTo(port, first));
    // The attempt is over once its failure has reached the page. Only then may the stub
    // succeed: an attempt still running would take the success for itself.
    QTRY_VERIFY(results.contains(QVariantList{int(kConnectFailed)}));
    QCOMPARE(Script->connects.load(), 1);
    // The server still listens, and the button says so.
    QCOMPARE(run.Button()->text(), QString("ExitListen"));
    QVERIFY(run.Button()->isEnabled());
    QVERIFY(!run.Lamp());

    Script->connectOk = true;
    QTcpSocket second;
    QVERIFY(ConnectTo(port, second));
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QCOMPARE(Script->created.load(), 2);
}

void TestSettingSession::translatedConnectControl()
{
    // The English translation shows English texts in every state; the states still work.
    OrvoInstallUiTranslator(":/Quellmark/quellmark_en.qm");
    StubTransport::Install(kConnectTcps, Script);
    StubTransport::Install(kConnectSerialPort, Script);
    Run run;
    QCOMPARE(run.page->windowTitle(), QString("Setting"));
    const QString listen = QString("Listen");
    const QString connecting = QString("Connecting...");

    run.Select("TcpsRadioButton");
    QCOMPARE(run.Button()->text(), listen);
    const quint16 port = FreeLoopbackPort();
    run.SetPort(port);
    run.Button()->click();
    QCOMPARE(run.Button()->text(), QString("ExitListen"));
    Script->blockConnect = true;
    QTcpSocket sensor;
    QVERIFY(ConnectTo(port, sensor));
    QTRY_COMPARE(run.Button()->text(), connecting);
    Script->ReleaseAll();
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    run.Button()->click();
    QTRY_COMPARE(run.Button()->text(), listen);
    QVERIFY(run.Button()->isEnabled());

    run.Select("SerialPortRadioButton");
    QCOMPARE(run.Button()->text(), QString("Connect"));
    run.Button()->click();
    QCOMPARE(run.Button()->text(), connecting);
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    QVERIFY(run.Lamp());
}

QTEST_MAIN(TestSettingSession)
#include "tst_settingsession.moc"
