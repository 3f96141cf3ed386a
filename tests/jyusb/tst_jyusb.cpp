// The USB acquisition card link: frames built from the card's readings, the time it counts,
// pause, a stalled or unplugged card, and a stream through the controller into the store.

#include "Jyusb61902.h"
#include "JyusbCommunicate.h"
#include "MeasureController.h"
#include "SensorCorvus.h"
#include "SensorTestData.h"
#include "SystemConfig.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// The link's protected steps, called directly as the worker loop would.
class CardLink : public JyusbCommunicate
{
public:
    using JyusbCommunicate::ReadCalculateMatrix;
    using JyusbCommunicate::ReadSensorData;
    using JyusbCommunicate::ReadZeroData;
    using JyusbCommunicate::PauseSensorData;
    using JyusbCommunicate::RecoverSensorData;
    using JyusbCommunicate::ReqCmd;
    using JyusbCommunicate::ReqUpgrade;
    using JyusbCommunicate::SensorConnect;
    using JyusbCommunicate::SensorDisconnect;
    using JyusbCommunicate::StartAcquireData;
    using JyusbCommunicate::StopAcquireData;
};

float FloatAt(const QByteArray& frames, int frame, int offset)
{
    const quint32 bits = qFromLittleEndian<quint32>(frames.constData() + frame * 36 + offset);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::shared_ptr<SimulatedJyusbCard> InstallCard(const double* levels, double timeScale = 50.0)
{
    auto card = std::make_shared<SimulatedJyusbCard>();
    if (levels)
        card->SetLevels(levels, 6);
    card->SetTimeScale(timeScale);
    JyusbInstallCard(card);
    return card;
}

}  // namespace

class TestJyusb : public QObject
{
    Q_OBJECT

private slots:
    void framesFromReadings();
    void timesAndPause();
    void noCardFailsWithReason();
    void stalledAndUnpluggedCard();
    void commandsRefused();
    void taskHandlesChecked();
    void streamIntoStore();
};

void TestJyusb::framesFromReadings()
{
    // Readings in volts-as-force become the device unit by 1/9.81; the noise of the simulated
    // card is below 0.5 mV, so each value is checked to that margin.
    const double levels[6] = {9.81, -0.2, 0.0, 1.0, 4.905, 10.0};
    InstallCard(levels);
    CardLink link;
    QVERIFY(link.SensorConnect());
    QVERIFY(link.StartAcquireData());
    const QByteArray frames = link.ReadSensorData();
    QCOMPARE(frames.size(), 100 * 36);
    const double expected[6] = {1.0, -0.0203874, 0.0, 0.1019368, 0.5, 1.0193680};
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(quint8(frames[i * 36]), quint8(0xA5));
        QCOMPARE(quint8(frames[i * 36 + 35]), quint8(0x0D));
        QCOMPARE(FloatAt(frames, i, 29), 0.0f);
        QCOMPARE(frames.mid(i * 36 + 33, 2), QByteArray(2, '\0'));
        for (int j = 0; j < 6; ++j)
            QVERIFY2(std::fabs(FloatAt(frames, i, 5 + 4 * j) - expected[j]) < 0.0001,
                     qPrintable(QStringLiteral("sample %1 channel %2: %3").arg(i).arg(j).arg(FloatAt(frames, i, 5 + 4 * j))));
    }
    link.StopAcquireData();
    link.SensorDisconnect();
}

void TestJyusb::timesAndPause()
{
    InstallCard(nullptr);
    CardLink link;
    QVERIFY(link.SensorConnect());
    QVERIFY(link.StartAcquireData());
    QByteArray a = link.ReadSensorData();
    QByteArray b = link.ReadSensorData();
    QCOMPARE(a.size(), 3600);
    QCOMPARE(b.size(), 3600);
    for (int i = 0; i < 100; ++i) {
        QCOMPARE(FloatAt(a, i, 1), float(0.001 * i));
        QCOMPARE(FloatAt(b, i, 1), float(0.1 + 0.001 * i));
    }
    // A paused read consumes its block and moves the time on by a tenth of a second.
    QVERIFY(link.PauseSensorData());
    QVERIFY(link.ReadSensorData().isEmpty());
    QVERIFY(link.RecoverSensorData());
    const QByteArray c = link.ReadSensorData();
    QCOMPARE(c.size(), 3600);
    QVERIFY(std::fabs(FloatAt(c, 0, 1) - 0.3f) < 1e-5);
    QVERIFY(std::fabs(FloatAt(c, 99, 1) - 0.399f) < 1e-5);
    link.SensorDisconnect();
}

void TestJyusb::noCardFailsWithReason()
{
    JyusbInstallCard(nullptr);
    CardLink link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(!link.SensorConnect());
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().first().toString().contains(QStringLiteral("driver does not exist for Linux")),
             qPrintable(errors.first().first().toString()));
    QCOMPARE(link.GetErrorMessage(), errors.first().first().toString());
}

void TestJyusb::stalledAndUnpluggedCard()
{
    auto card = InstallCard(nullptr);
    CardLink link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(link.SensorConnect());
    QVERIFY(link.StartAcquireData());
    QCOMPARE(link.ReadSensorData().size(), 3600);

    // A stalled card ends each read within the read time-out, with the reason said once.
    card->SetStalled(true);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(link.ReadSensorData().isEmpty());
    QVERIFY(link.ReadSensorData().isEmpty());
    QVERIFY(timer.elapsed() < 4 * JyusbCommunicate::kReadTimeoutMs);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.last().first().toString().contains(QStringLiteral("stalled")));

    card->SetStalled(false);
    QCOMPARE(link.ReadSensorData().size(), 3600);

    // An unplugged card ends the connection, with the reason, and lets its task go.
    QSignalSpy lost(&link, &Communicate::ConnectionLost);
    card->Unplug();
    QVERIFY(link.ReadSensorData().isEmpty());
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.last().first().toString().contains(QStringLiteral("unplugged")));
    QCOMPARE(lost.size(), 1);
    QVERIFY(lost.first().first().toString().contains(QStringLiteral("unplugged")));
    QVERIFY(!link.IsRunning());
    QVERIFY(link.SensorDisconnect());
}

void TestJyusb::commandsRefused()
{
    InstallCard(nullptr);
    CardLink link;
    QVERIFY(link.SensorConnect());
    QVERIFY(link.ReadZeroData() == nullptr);
    QVERIFY(link.ReadCalculateMatrix() == nullptr);
    // No command channel: a raw command or an upgrade never reports success, and the answer
    // buffer is left as it was.
    char cmd[4] = {char(0xC0), 1, 1, char(0xC0)};
    char answer[8];
    std::memset(answer, 0x5A, sizeof answer);
    QVERIFY(!link.ReqCmd(cmd, 4, answer));
    QCOMPARE(QByteArray(answer, 8), QByteArray(8, 0x5A));
    ImgHdr_t header{};
    char image[16] = {};
    QVERIFY(!link.ReqUpgrade(&header, image));
    QVERIFY(link.GetErrorMessage().contains(QStringLiteral("upgrade")));
    link.SensorDisconnect();
}

void TestJyusb::taskHandlesChecked()
{
    InstallCard(nullptr);
    void* task = nullptr;
    QCOMPARE(JYUSB61902_AI_CreateTask(0, &task), int(kJyusbOk));
    QVERIFY(task);
    double buffer[600];
    // Reading before the clock is set up or the task started.
    QCOMPARE(JYUSB61902_AI_ReadData(task, buffer, 100, 6, 10), int(kJyusbNotStarted));
    const int channels[6] = {0, 1, 2, 3, 4, 5};
    const double low[6] = {-0.2, -0.2, -0.2, -0.2, -0.2, -0.2};
    const double high[6] = {10, 10, 10, 10, 10, 10};
    QCOMPARE(JYUSB61902_AI_AddChannel(task, channels, 6, low, high, 0), int(kJyusbOk));
    QCOMPARE(JYUSB61902_AI_ConfigSampleClock(task, 2, 0.0, 100, 0, 0), int(kJyusbBadArgument));
    QCOMPARE(JYUSB61902_AI_ConfigSampleClock(task, 2, 1000.0, 100, 0, 0), int(kJyusbOk));
    QCOMPARE(JYUSB61902_AI_Start(task), int(kJyusbOk));
    QCOMPARE(JYUSB61902_AI_ReadData(task, buffer, 50, 6, 10), int(kJyusbBadArgument));
    QCOMPARE(JYUSB61902_AI_ReadData(task, nullptr, 100, 6, 10), int(kJyusbBadArgument));
    QCOMPARE(JYUSB61902_AI_ClearTask(task), int(kJyusbOk));
    // A cleared or invented handle is refused, never used.
    QCOMPARE(JYUSB61902_AI_ClearTask(task), int(kJyusbBadTask));
    QCOMPARE(JYUSB61902_AI_Start(task), int(kJyusbBadTask));
    int notATask = 0;
    QCOMPARE(JYUSB61902_AI_ReadData(&notATask, buffer, 100, 6, 10), int(kJyusbBadTask));
    QCOMPARE(JYUSB61902_AI_CreateTask(0, nullptr), int(kJyusbBadArgument));
}

void TestJyusb::streamIntoStore()
{
    // 10,000 samples at the card's 1 kHz (delivered 20 times faster than real time) through the
    // controller and the sensor model into the store and its real-time file.
    auto card = InstallCard(nullptr, 20.0);
    QTemporaryDir dir;
    SensorCorvus_500_20 sensor(QStringLiteral("Corvus"), QStringLiteral("500-20"));
    SystemConfig* config = SystemConfig::GetInstance();
    config->SetSensor(&sensor);
    config->SetSensorId(QStringLiteral("CARD"));
    config->SetFilePath(dir.path());
    sensor.SetConnectType(kConnectJyusb);
    auto* controller = new MeasureController();
    controller->SetMCInstance(controller);
    SensorTestData* store = SensorTestData::GetInstance();
    store->UpdateElements();
    QMutex lock;
    QList<double> times;
    // This slot runs before the store's (which takes the batch), so a batch is surely in the
    // store only once the next one arrives: `stored` counts up to the batch before the last.
    int stored = 0;
    QObject::connect(&sensor, &Sensor::DataOperated, &sensor,
                     [&](QList<SensorLineData>* lines) {
                         QMutexLocker locker(&lock);
                         stored = times.size();
                         for (const SensorLineData& l : *lines)
                             times << l.time;
                     },
                     Qt::DirectConnection);
    controller->SettingOk();
    QVERIFY(store->StartRecordRealData());
    QVERIFY(controller->StartMeasure());
    QTRY_VERIFY_WITH_TIMEOUT(controller->IsConnect(), 10000);
    QVERIFY(controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT((QMutexLocker(&lock), stored >= 10000), 20000);
    const QString path = store->GetRecordFilePath();
    QVERIFY(store->StopRecordRealData());
    // A card that stalls mid-stream still lets the link go within about a second.
    card->SetStalled(true);
    QElapsedTimer timer;
    timer.start();
    controller->StopAcquireRealData();
    controller->StopMeasure();
    QTRY_VERIFY_WITH_TIMEOUT(!controller->IsConnect(), 5000);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    double previous = -1.0;
    int rows = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const double t = line.left(line.indexOf(',')).toDouble();
        QVERIFY(t > previous);
        previous = t;
        ++rows;
    }
    QVERIFY2(rows >= 10000, qPrintable(QString::number(rows)));

    QMutexLocker locker(&lock);
    // None lost or repeated: the card's times rise by one millisecond from the first sample.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(std::fabs(times[i] - times[i - 1] - 0.001) < 0.00051,
                 qPrintable(QStringLiteral("%1 -> %2 at %3").arg(times[i - 1]).arg(times[i]).arg(i)));
    QCOMPARE(controller->GetDroppedBytes(), quint64(0));
    delete controller;
}

QTEST_MAIN(TestJyusb)
#include "tst_jyusb.moc"
