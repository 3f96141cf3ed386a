// Whole runs over CAN: the CAN link chosen and connected on the settings page, through the
// measurement controller to the simulated adapter and sensor, 10,000 samples at 1 kHz into
// the store and the real-time CSV file with none lost, then disconnected; and a sensor that
// falls silent, during a run or at connection, with the window kept responsive and the reason
// given. Each scenario runs in a process of its own.

#include "CanRig.h"
#include "LinkRegistry.h"
#include "MeasureController.h"
#include "PromptRecorder.h"
#include "SensorTestData.h"
#include "../settings/SettingFormProbe.h"

#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int kSamples = 10000;

// Everything the sensor model parses, seen in the parser's thread before the store takes it.
struct ParsedSamples
{
    QMutex lock;
    QList<SensorLineData> samples;

    int Count()
    {
        QMutexLocker locker(&lock);
        return samples.size();
    }
    QList<SensorLineData> Take()
    {
        QMutexLocker locker(&lock);
        return samples;
    }
};

ParsedSamples& Parsed()
{
    static ParsedSamples samples;
    return samples;
}

// The settings page wired to the controller as the main window wires it, a sensor confirmed,
// and the CAN link chosen on it: a CAN (not CAN FD) adapter at 1 Mbit/s, the page's default
// identifiers. The simulated bus stands in for the adapter; each transport the controller
// makes reports its failures here.
struct CanRun
{
    QTemporaryDir dir;
    SimulatedCanBus bus;
    std::unique_ptr<SimulatedCanSensor> device;
    MeasureController* controller = nullptr;  // process-wide, never deleted
    std::unique_ptr<SettingForm> page;
    // The parser thread outlives the run: what it reports lands in storage of the process.
    ParsedSamples& parsed = Parsed();
    QStringList reasons;
    PromptRecorder prompts;

    // kind: the page's device type, "UCAN" (classic CAN) or "UCANFD".
    explicit CanRun(const SimCanProfile& profile, const QString& kind = QStringLiteral("UCAN"))
        : device(new SimulatedCanSensor(profile))
    {
        bus.AddAdapter(0);
        bus.Attach(device.get());
        bus.SetPace(20);  // the consumers run on real time: keep the stream within reach
        bus.Install();
        SystemConfig* config = SystemConfig::GetInstance();
        config->SetFilePath(dir.path());
        config->SetOutMs(1);
        LinkRegistry::SetFactory(kConnectCan, [this](QTcpSocket*) -> Communicate* {
            return Watched(new CanCommunicate());
        });
        LinkRegistry::SetFactory(kConnectCanfd, [this](QTcpSocket*) -> Communicate* {
            return Watched(new CanfdCommunicate());
        });

        controller = new MeasureController;
        controller->SetMCInstance(controller);
        page.reset(new SettingForm);
        page->SetMeasureController(controller);
        // Watches the parser's output ahead of the store, which takes the lists it is given.
        QObject::connect(page.get(), &SettingForm::SensorSettingOk, [config] {
            Sensor* sensor = config->GetSensor();
            QObject::connect(sensor, &Sensor::DataOperated, sensor,
                             [](QList<SensorLineData>* lines) {
                                 QMutexLocker locker(&Parsed().lock);
                                 Parsed().samples += *lines;
                             },
                             Qt::DirectConnection);
        });
        QObject::connect(page.get(), &SettingForm::SensorSettingOk, SensorTestData::GetInstance(),
                         &SensorTestData::UpdateElements);
        QObject::connect(page.get(), &SettingForm::SensorSettingOk, controller, &MeasureController::SettingOk);
        QObject::connect(controller, &MeasureController::ConnectResult, page.get(), &SettingForm::ConnectResult);
        Find<QPushButton>(page.get(), "SensorIdOkButton")->click();

        Find<QAbstractButton>(page.get(), "CanFdRadioButton")->click();
        auto* kindBox = Find<QComboBox>(page.get(), "CanDeviceTypeComboBox");
        kindBox->setCurrentIndex(kindBox->findText(kind));
        // As a user's choice: the page applies the kind (connection type, default identifiers).
        QMetaObject::invokeMethod(kindBox, "activated", Q_ARG(QString, kind));
        Find<QComboBox>(page.get(), "ArbitrationBaudRateComboBox")->setCurrentIndex(0);
    }
    Communicate* Watched(Communicate* link)
    {
        QObject::connect(link, &Communicate::SensorError, page.get(), [this](const QString& text) { reasons << text; });
        return link;
    }
    ~CanRun()
    {
        controller->StopMeasure();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->IsConnect(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!bus.AdapterOpen(0), 10000);
        bus.Detach(device.get());
    }
    QAbstractButton* Button() const { return Find<QAbstractButton>(page.get(), "ConnectControlButton"); }
};

QList<double> CsvTimes(const QString& path)
{
    QFile file(path);
    QList<double> times;
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            times << line.left(line.indexOf(',')).toDouble();
    return times;
}

// Streams until kSamples are in the store and the CSV file, and checks that none is missing:
// consecutive device times (1 ms apart) from the first sample to the last, in the parser's
// output and in the file alike; the ring buffer dropped nothing.
void StreamAndCount(CanRun& run, const std::function<qint64(const SensorLineData&)>& indexOf, bool fd = false)
{
    SensorTestData* store = SensorTestData::GetInstance();
    run.Button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(run.controller->IsConnect(), 10000);
    QTRY_COMPARE(run.Button()->text(), QString("DisConnect"));
    Sensor* sensor = SystemConfig::GetInstance()->GetSensor();
    QCOMPARE(sensor->GetConnectType(), fd ? kConnectCanfd : kConnectCan);
    const CanConnectPara* record = sensor->GetCanPara();
    QCOMPARE(record->device_type, 42);  // "UCAN" is classic CAN on a CAN FD adapter
    QCOMPARE(record->baud_rate, 1000000u);
    QCOMPARE(record->host_id, fd ? 0x18000010u : 0x010u);
    QCOMPARE(record->device_id, fd ? 0x18000015u : 0x015u);

    QVERIFY(store->StartRecordRealData());
    const QString path = store->GetRecordFilePath();
    QVERIFY(run.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(run.parsed.Count() >= kSamples + 10, 30000);
    // The store (and its file) has taken the first kSamples too.
    const double lastCounted = run.parsed.Take().at(kSamples - 1).time;
    QTRY_VERIFY_WITH_TIMEOUT(store->GetLeatestData(kLatestBrief).time >= lastCounted, 10000);
    QVERIFY(store->StopRecordRealData());
    run.controller->StopAcquireRealData();

    const QList<SensorLineData> samples = run.parsed.Take();
    for (int i = 1; i < kSamples; ++i)
        QCOMPARE(indexOf(samples[i]), indexOf(samples[0]) + i);
    const QList<double> times = CsvTimes(path);
    QVERIFY2(times.size() >= kSamples, qPrintable(QString::number(times.size())));
    for (int i = 0; i < kSamples; ++i)
        QCOMPARE(std::lround(times[i] * 1000), std::lround(samples[i].time * 1000));
    QCOMPARE(run.controller->GetDroppedBytes(), quint64(0));
    QVERIFY(run.reasons.isEmpty());

    // Disconnect on the page: the adapter is closed and the button offers a new connection.
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("Connect"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.bus.AdapterOpen(0), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.controller->IsConnect(), 10000);
}

}  // namespace

class TestCanEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void crcFramesToStoreAndCsv();
    void joinedFramesToStoreAndCsv();
    void fdFramesToStoreAndCsv();
    void fdBuiltFramesToStoreAndCsv();
    void sensorFallsSilent();
    void silentAtConnection();
    void replaceRepeatedly();
};

void TestCanEndToEnd::crcFramesToStoreAndCsv()
{
    CanRun run(CanSensorProfile(19, 0, 1000));
    StreamAndCount(run, [](const SensorLineData& s) { return qint64(std::llround(s.time * 1000)); });
    const QStringList sent = FrameTexts(run.bus.SentBy(0));
    QCOMPARE(sent.first(), QString("010 C0 FA FA C0"));
    QVERIFY(sent.contains("010 C0 20 20 C0"));
    QVERIFY(sent.contains("010 C0 21 21 C0"));
}

void TestCanEndToEnd::joinedFramesToStoreAndCsv()
{
    SimCanProfile profile = CanSensorProfile(17, 1, 1000);
    profile.device.indexInLastValue = true;
    CanRun run(profile);
    StreamAndCount(run, [](const SensorLineData& s) { return qint64(std::llround(double(s.values.value(5)))); });
    QVERIFY(FrameTexts(run.bus.SentBy(0)).contains("010 8A 00 01"));
}

void TestCanEndToEnd::fdFramesToStoreAndCsv()
{
    // CAN FD: "UCANFD" on the page, 29-bit identifiers, one 36-byte sample a frame.
    SimCanProfile profile = CanFdSensorProfile(17, 1, 1000);
    profile.device.indexInLastValue = true;
    CanRun run(profile, QStringLiteral("UCANFD"));
    StreamAndCount(run, [](const SensorLineData& s) { return qint64(std::llround(double(s.values.value(5)))); }, true);
    QVERIFY(FrameTexts(run.bus.SentBy(0)).contains("18000010 8A 01 00"));
}

void TestCanEndToEnd::fdBuiltFramesToStoreAndCsv()
{
    // Six floats and a millisecond count a frame: the link builds the 36-byte frames, timed by
    // the device.
    SimCanProfile profile = CanFdSensorProfile(17, 1, 1000, 32);
    profile.device.indexInLastValue = true;
    CanRun run(profile, QStringLiteral("UCANFD"));
    StreamAndCount(run, [](const SensorLineData& s) { return qint64(std::llround(s.time * 1000)); }, true);
}

void TestCanEndToEnd::sensorFallsSilent()
{
    CanRun run(CanSensorProfile(19, 0, 1000));
    run.Button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(run.controller->IsConnect(), 10000);
    QVERIFY(run.controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(run.parsed.Count() > 500, 10000);

    SimFaults silent;
    silent.silent = true;
    run.device->Device().SetFaults(silent);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    QTRY_COMPARE_WITH_TIMEOUT(run.reasons.size(), 1, 10000);
    QCOMPARE(run.reasons.first(), QString("CAN: no data from the sensor for 2 s (adapter 42, index 0, id 0x15)"));
    QVERIFY(run.controller->IsConnect());

    // The window keeps running throughout, and the link lets go when asked.
    QTRY_VERIFY(ticks >= 10);
    run.Button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.Button()->text(), QString("Connect"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.controller->IsConnect(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.bus.AdapterOpen(0), 10000);
}

void TestCanEndToEnd::silentAtConnection()
{
    CanRun run(CanSensorProfile(19, 0, 1000));
    SimFaults silent;
    silent.silent = true;
    run.device->Device().SetFaults(silent);
    QSignalSpy results(run.controller, &MeasureController::ConnectResult);
    run.Button()->click();
    QTRY_VERIFY_WITH_TIMEOUT(results.size() >= 2, 10000);
    QCOMPARE(results.last().first().toInt(), int(kConnectFailed));
    QTRY_COMPARE(run.reasons, QStringList{"CAN: Sensor no response, connect failed"});
    QTRY_VERIFY(run.Button()->isEnabled());
    QCOMPARE(run.Button()->text(), QString("Connect"));
    QVERIFY(!run.bus.AdapterOpen(0));
    QCOMPARE(FrameTexts(run.bus.SentBy(0)), QStringList({"010 C0 FA FA C0", "010 C0 FA FA C0", "010 C0 FA FA C0"}));
}

void TestCanEndToEnd::replaceRepeatedly()
{
    // Each new connection replaces the last on the same adapter while the window keeps
    // setting identifiers on whichever link is active: every one gets the adapter (the old
    // link has let it go) and connects.
    CanRun run(CanSensorProfile(17, 1, 1000));
    run.bus.SetPace(0);
    SystemConfig::GetInstance()->GetSensor()->SetConnectType(kConnectCan);
    *SystemConfig::GetInstance()->GetSensor()->GetCanPara() = CanRecord(42, 0, 1000000);
    QTimer setter;
    unsigned int n = 0;
    connect(&setter, &QTimer::timeout, [&] {
        // Above 11 bits every other time: the link keeps the low 11, the same identifiers.
        run.controller->SetCanHostDeviceId(0x010 | (n % 2) * 0x800, 0x015 | (n % 2) * 0x1000);
        ++n;
        run.controller->SetCanExtraResponseId(n % 3);
    });
    setter.start(1);
    QSignalSpy results(run.controller, &MeasureController::ConnectResult);
    QElapsedTimer clock;
    clock.start();
    int cycles = 0;
    auto connected = [&results] {
        int n = 0;
        for (const QList<QVariant>& r : results)
            n += r.first().toInt() == kConnected ? 1 : 0;
        return n;
    };
    // Twenty replacements whatever they take, more while the machine allows.
    for (; cycles < 20 || (cycles < 200 && clock.elapsed() < 4000); ++cycles) {
        // The controller takes the next replacement once this one has connected.
        const int before = connected();
        QVERIFY(run.controller->StartMeasure());
        QTRY_VERIFY_WITH_TIMEOUT(connected() > before, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.controller->IsConnect(), 10000);
    setter.stop();
    QTest::qWait(50);
    int failed = 0;
    for (const QList<QVariant>& r : results)
        failed += r.first().toInt() == kConnectFailed ? 1 : 0;
    QCOMPARE(failed, 0);
    QVERIFY(run.reasons.isEmpty());
    QVERIFY(run.controller->StartAcquireRealData());
    const int before = run.parsed.Count();
    QTRY_VERIFY_WITH_TIMEOUT(run.parsed.Count() > before + 100, 10000);
}

QTEST_MAIN(TestCanEndToEnd)
#include "tst_can_endtoend.moc"
