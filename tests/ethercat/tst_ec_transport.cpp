// The EtherCAT transport and its process-data cycle against the simulated slave over a
// socket pair: bring-up to OP, samples in batches with the platforms' layouts, the SDO
// operations (system information, zero values, matrix, raw commands, firmware upgrade), a
// cycle that goes on while the thread of the SDO transfers is held, a slave dropping to
// SAFE-OP, a slave that goes away, bias, samples lost and told, failures with their reasons,
// and disconnecting or deleting the transport while the cycle runs.

#include "EcRig.h"

#include "ethercat/EcFrame.h"

#include "MeasureController.h"
#include "PeerDevice.h"
#include "RegisterFrames.h"
#include "SensorTestData.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <thread>

namespace {

constexpr int kLongWaitMs = 20000;

// The sub-indices written since `before`, a write repeated back to back counted once: a
// mailbox write whose answer came late on a loaded machine is sent again, and the slave on
// the socket takes both.
QList<int> WrittenSince(const QList<int>& log, const QList<int>& before)
{
    QList<int> written;
    for (int sub : log.mid(before.size()))
        if (written.isEmpty() || written.last() != sub)
            written.append(sub);
    return written;
}

// The sensor's sample for a counter, as the simulated device encodes it, in device units.
void Expected(uint32_t counter, float scale, float out[8])
{
    float v[6];
    SimulatedSensor::SampleValues(counter, v);
    for (int i = 0; i < 6; ++i)
        out[i] = float(std::lround(v[i] / scale)) * scale;
    out[6] = float(std::lround((7.0f + 0.001f * float(counter % 1000)) / scale)) * scale;
    out[7] = float(std::lround((8.0f + 0.001f * float(counter % 1000)) / scale)) * scale;
}

arma::Mat<float> TestMatrix()
{
    arma::Mat<float> m(12, 6);
    for (arma::uword r = 0; r < 12; ++r)
        for (arma::uword c = 0; c < 6; ++c)
            m(r, c) = float(int(r * 6 + c) - 30) * 0.015625f;  // exact in binary, in 1e-6 steps
    return m;
}

uint32_t Rotl(uint32_t v, int bits)
{
    return (v << bits) | (v >> (32 - bits));
}

// The slave's sample counter on a clock the test moves ahead, as if a pass had come that many
// periods late while the passes keep their time.
class JumpingClock
{
public:
    explicit JumpingClock(EcSocketRig& rig) : Origin(PeerSteadyMs())
    {
        rig.Slave().SetClock([this] { return PeerSteadyMs() - Origin + Ahead.load(); });
    }
    // Moves the counter `ms` ahead; the counter it shows now.
    int64_t Jump(int ms) { return PeerSteadyMs() - Origin + Ahead.fetch_add(ms) + ms; }

private:
    const int64_t Origin;
    std::atomic<int64_t> Ahead{0};
};

// The slave drops to SAFE-OP with a sync manager watchdog and refuses to go back to OP.
const QString kRefusedOpReason = QStringLiteral("EtherCAT: the slave left OP and could not be brought back (SAFE-OP + "
                                                "ERROR, AL status code 0x001b: sync manager watchdog); samples have "
                                                "stopped");
void RefuseOp(EcSocketRig& rig)
{
    SimEcFaults faults;
    faults.refuseOp = true;
    rig.Slave().SetFaults(faults);
    rig.Slave().DropToSafeOp(0x001B);
}

// The program's road: a controller (it lives for the process, as in the program) connects to
// the slave and samples into the test-data store.
void StartStreaming(MeasureController* controller, QSignalSpy& connects)
{
    SensorTestData* store = SensorTestData::GetInstance();
    controller->SetMCInstance(controller);
    store->UpdateElements();
    controller->SettingOk();
    QVERIFY(controller->StartMeasure());
    QTRY_VERIFY_WITH_TIMEOUT(connects.count() >= 2 && connects.last().first().toInt() == kConnected, kLongWaitMs);
    QVERIFY(controller->StartAcquireRealData());
    QTRY_VERIFY_WITH_TIMEOUT(store->GetChannelChartDatas().first()->GetFilledCount() >= 200, kLongWaitMs);
}

}  // namespace

class TestEcTransport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { UseEtherCatSensor(); }
    void connectAndStream();
    void channelLayouts_data();
    void channelLayouts();
    void sdoOperations();
    void rawCommandAnswerCapped();
    void lateRawAnswerNeverTakenForTheNext_data();
    void lateRawAnswerNeverTakenForTheNext();
    void zeroAndMatrixWrites();
    void failedReadsGiveNoValues_data();
    void failedReadsGiveNoValues();
    void guardWordIsASetting_data();
    void guardWordIsASetting();
    void upgrade_data();
    void upgrade();
    void refusedUpgradePacket();
    void mailboxTrafficNeverHoldsTheCycle_data();
    void mailboxTrafficNeverHoldsTheCycle();
    void storeHeldUpNeverHoldsTheCycle();
    void biasFromTheCycleThreadOnly();
    void safeOpDropRecovers();
    void failedRecoveryEndsCycle();
    void lostSlaveEndsTheConnection();
    void lostSamplesAreTold();
    void lossNoticeByCause_data();
    void lossNoticeByCause();
    void gapsToldByCause_data();
    void gapsToldByCause();
    void refusedOpThroughTheController();
    void connectFailures_data();
    void connectFailures();
    void replaceDuringCycle_data();
    void replaceDuringCycle();
    void throughTheController();
};

void TestEcTransport::connectAndStream()
{
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.Slave().AlStatus()), int(ec::kStateOperational), kLongWaitMs);
    QCOMPARE(link.GetPlatformId(), 31);
    QCOMPARE(link.GetBaseProto(), 1);
    QCOMPARE(link.GetSensorVersion(), 0x03060507u);

    // Not sampling: process data still flows, no samples are made.
    const uint64_t before = rig.Slave().ProcessDataFrames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > before + 60, kLongWaitMs);
    QCOMPARE(sink.Samples(), 0);

    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 300, kLongWaitMs);
    for (int size : sink.BatchSizes())
        QCOMPARE(size, EtherCatCommunicate::kBatchSamples);
    const QList<SensorLineData> samples = sink.Taken();
    double last = -1.0;
    for (const SensorLineData& s : samples) {
        QVERIFY(s.time > last);
        last = s.time;
        const uint32_t counter = uint32_t(std::lround(s.time * 1000.0));
        float expected[8];
        Expected(counter, 0.00001f, expected);
        QCOMPARE(s.values.size(), 8);
        for (int i = 0; i < 6; ++i)
            QVERIFY2(std::fabs(s.values.at(i) - expected[i]) < 1e-5f, qPrintable(QString::number(s.values.at(i))));
        QCOMPARE(s.values.at(6), 0.0f);
        QCOMPARE(s.values.at(7), 0.0f);
        QCOMPARE(s.temperature, 25.5f);
    }

    // Stopped: samples made before still reach the store (another thread hands them over),
    // none made after; the list in progress is never handed over.
    QVERIFY(link.StopAcquireData());
    const uint32_t lastBeforeStop = rig.Slave().LastCounter();
    const uint64_t stopped = rig.Slave().ProcessDataFrames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > stopped + 240, kLongWaitMs);
    QVERIFY(uint32_t(std::lround(sink.Taken().last().time * 1000.0)) <= lastBeforeStop);
    QCOMPARE(sink.Samples() % EtherCatCommunicate::kBatchSamples, 0);

    QVERIFY(link.SensorDisconnect());
    QCOMPARE(rig.Journal().closed.load(), rig.Journal().opened.load());
}

void TestEcTransport::channelLayouts_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("extraInputBytes");
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("channels");       // told to the sensor model
    QTest::addColumn<bool>("eighthChannels");  // values 7 and 8 carried (else 0)

    QTest::newRow("platform 31, six channels") << 31 << 0 << 0 << 0.00001f << 6 << false;
    QTest::newRow("platform 31, eight channels") << 31 << 2 << 0 << 0.00001f << 8 << true;
    QTest::newRow("platform 32 counts in 1e-4") << 32 << 2 << 0 << 0.0001f << 8 << true;
    // Nine entries: words 9 and 10 are not part of the layout, whatever the slave sends there.
    QTest::newRow("platform 10, eight channels, nine entries") << 10 << 2 << 8 << 0.00001f << 8 << false;
    QTest::newRow("platform 17, inputs from word 1") << 17 << 0 << 0 << 0.00001f << 6 << false;
    QTest::newRow("platform 60, one value") << 60 << 0 << 0 << 0.00001f << -1 << false;
}

void TestEcTransport::channelLayouts()
{
    QFETCH(int, platform);
    QFETCH(int, mode);
    QFETCH(int, extraInputBytes);
    QFETCH(float, scale);
    QFETCH(int, channels);
    QFETCH(bool, eighthChannels);

    SimEcProfile profile;
    profile.platformId = platform;
    profile.channelMode = mode;
    profile.extraInputBytes = extraInputBytes;
    EcSocketRig rig(profile);
    Sensor* sensor = UseEtherCatSensor();
    sensor->SetDChanNum(-1);
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QCOMPARE(PlatformType(link.GetPlatformId()), platform);
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 100, kLongWaitMs);
    QVERIFY(link.SensorDisconnect());

    if (platform == 60) {
        QCOMPARE(int(rig.Slave().SamplingSwitch()), 1);  // written before sampling
        for (const SensorLineData& s : sink.Taken()) {
            float v[6];
            SimulatedSensor::SampleValues(uint32_t(std::lround(s.time * 1000.0)), v);
            QCOMPARE(s.values.size(), sensor->ChannelCount());
            QVERIFY(std::fabs(s.values.at(0) - v[0]) < 1e-5f);
            for (int i = 1; i < s.values.size(); ++i)
                QCOMPARE(s.values.at(i), 0.0f);
            QCOMPARE(s.temperature, 0.0f);
        }
        return;
    }
    QCOMPARE(sensor->GetDChanNum(), channels);
    for (const SensorLineData& s : sink.Taken()) {
        float expected[8];
        Expected(uint32_t(std::lround(s.time * 1000.0)), scale, expected);
        QCOMPARE(s.values.size(), 8);
        for (int i = 0; i < 6; ++i)
            QVERIFY(std::fabs(s.values.at(i) - expected[i]) <= scale);
        if (eighthChannels) {
            QVERIFY(std::fabs(s.values.at(6) - expected[6]) <= scale);
            QVERIFY(std::fabs(s.values.at(7) - expected[7]) <= scale);
        } else {
            QCOMPARE(s.values.at(6), 0.0f);
            QCOMPARE(s.values.at(7), 0.0f);
        }
    }
}

void TestEcTransport::sdoOperations()
{
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));

    std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
    QVERIFY(zeros);
    QCOMPARE(*zeros, rig.Slave().Device().ZeroValues());

    std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
    QVERIFY(matrix);
    QCOMPARE(int(matrix->n_rows), 12);
    QCOMPARE(int(matrix->n_cols), 6);
    const QVector<QVector<float>> rows = rig.Slave().Device().MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QVERIFY(std::fabs((*matrix)(r, c) - rows[c][r]) < 1e-6f);

    // A register read of 8 bytes from address 16: C0 FE 10 00 08 00 xor C0 (7 of 8 bytes in
    // two words, the second padded).
    const char read[] = {char(0xC0), char(0xFE), 0x10, 0x00, 0x08, 0x00, char(0xFE ^ 0x10 ^ 0x08), char(0xC0)};
    QList<int> before = rig.Slave().SdoWriteLog();
    char answer[128] = {};
    QVERIFY(link.ReqCmd(const_cast<char*>(read), 8, answer));
    QCOMPARE(QByteArray(answer, 9), QByteArray::fromHex("fe1011121314151617"));
    QCOMPARE(WrittenSince(rig.Slave().SdoWriteLog(), before), (QList<int>{5, 6, 7, 46}));
    // Five bytes go out as two words.
    before = rig.Slave().SdoWriteLog();
    QVERIFY(link.ReqCmd(const_cast<char*>(read), 5, answer));
    QCOMPARE(WrittenSince(rig.Slave().SdoWriteLog(), before), (QList<int>{5, 6, 7, 46}));
    // An empty answer: true, nothing copied.
    SimEcFaults faults;
    faults.answerLength = 0;
    rig.Slave().SetFaults(faults);
    memset(answer, 0x77, sizeof(answer));
    QVERIFY(link.ReqCmd(const_cast<char*>(read), 8, answer));
    QCOMPARE(answer[0], char(0x77));

    QVERIFY(link.SwitchSensorData());
    QCOMPARE(rig.Slave().Switches(), 1);
    link.BaseProto();
    QVERIFY(link.IsBaseProtoPending());
    QVERIFY(link.ChangeBaseProto());
    QVERIFY(!link.IsBaseProtoPending());
    QCOMPARE(link.GetBaseProto(), 1);
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::rawCommandAnswerCapped()
{
    // The device reports a 200-byte answer: the 128-byte answer buffer takes 128.
    EcSocketRig rig;
    SimEcFaults faults;
    faults.answerLength = 200;
    rig.Slave().SetFaults(faults);
    UseEtherCatSensor();
    EcProbe link;
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    char buffer[256];
    memset(buffer, 0x5A, sizeof(buffer));
    const char read[] = {char(0xC0), char(0xFE), 0x00, 0x00, 0x40, 0x00, char(0xFE ^ 0x40), char(0xC0)};
    const bool answered = link.ReqCmd(const_cast<char*>(read), 8, buffer);
    for (int i = 128; i < 256; ++i)
        QCOMPARE(buffer[i], char(0x5A));
    QVERIFY2(answered, qPrintable(link.GetErrorMessage()));
    QCOMPARE(buffer[0], char(0xFE));
    QVERIFY(link.SensorDisconnect());

    // Through the worker loop and the command mailbox, the page learns how many answer bytes
    // there are: capped, or fewer than a register read asks for (a cut answer must not be read
    // on into the bytes of an earlier one).
    auto* looped = new EcProbe;
    EcLoopRig loop(looped);
    QVERIFY(loop.Start());
    SystemConfig* config = SystemConfig::GetInstance();
    for (const auto& lengths : {std::pair<int, int>{200, 128}, std::pair<int, int>{3, 3}}) {
        faults.answerLength = lengths.first;
        rig.Slave().SetFaults(faults);
        QVERIFY(config->PostCmd(read, 8));
        QVERIFY(looped->AddSensorWorkMode(kTaskReqCmd));
        QTRY_COMPARE_WITH_TIMEOUT(config->CmdState.load(), int(SystemConfig::kMailboxIdle), kLongWaitMs);
        QCOMPARE(config->CmdAnswerLength, lengths.second);
    }
}

void TestEcTransport::lateRawAnswerNeverTakenForTheNext_data()
{
    // The device answers the first read only after this many reads of the request word: the
    // transport gives up after 100, and the next command polls up to 100 more.
    QTest::addColumn<int>("answerAfterReads");
    QTest::addColumn<bool>("nextAnswered");  // the next command gets its own answer; else refused
    QTest::newRow("late answer comes while the next command waits") << 150 << true;
    QTest::newRow("device busy beyond the next command's wait") << 250 << false;
}

void TestEcTransport::lateRawAnswerNeverTakenForTheNext()
{
    // A register read the device answers late, then the next read: its answer is its own, never
    // the late one, and it reaches the device; while the device is still busy with the first
    // nothing is written over it and the next read is refused with the reason.
    QFETCH(int, answerAfterReads);
    QFETCH(bool, nextAnswered);
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    SimulatedSensor& device = rig.Slave().Device();
    // Register reads as the configuration page sends them.
    const QByteArray first = RegisterReadCommand(476, 1);
    const QByteArray next = RegisterReadCommand(399, 1);
    const QByteArray firstAnswer = QByteArray::fromHex("fe") + device.Registers(476, 1);
    const QByteArray nextAnswer = QByteArray::fromHex("fe") + device.Registers(399, 1);
    QVERIFY(firstAnswer != nextAnswer);
    // The answer's bytes; those the transport did not fill stay 0x77.
    auto ask = [&](const QByteArray& command, QByteArray* answer) {
        char buffer[128];
        memset(buffer, 0x77, sizeof(buffer));
        const bool ok = link.ReqCmd(const_cast<char*>(command.constData()), command.size(), buffer);
        *answer = QByteArray(buffer, int(nextAnswer.size()));
        return ok;
    };

    SimEcFaults faults;
    faults.rawAnswerAfterReads = answerAfterReads;
    rig.Slave().SetFaults(faults);
    QByteArray answer;
    QVERIFY(!ask(first, &answer));
    QCOMPARE(link.GetErrorMessage(),
             QStringLiteral("EtherCAT: raw command not executed: the device did not clear request bit 12 within 100 polls"));
    rig.Slave().SetFaults(SimEcFaults());  // the device answers the next commands at once

    const QList<int> writtenBefore = rig.Slave().SdoWriteLog();
    if (!nextAnswered) {
        QVERIFY(!ask(next, &answer));
        QCOMPARE(link.GetErrorMessage(),
                 QStringLiteral("EtherCAT: raw command not sent: the device did not clear request bit 12 within 100 polls"));
        // Nothing went over the command the device is working on.
        QCOMPARE(WrittenSince(rig.Slave().SdoWriteLog(), writtenBefore), QList<int>());
    }
    // The late answer has come, or comes while this command waits for it.
    QVERIFY2(ask(next, &answer), qPrintable(link.GetErrorMessage()));
    QCOMPARE(answer.toHex(), nextAnswer.toHex());
    QCOMPARE(device.Commands().size(), 2);
    QCOMPARE(device.Commands().last().toHex(), RegisterReadFrame(399, 1).toHex());
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::zeroAndMatrixWrites()
{
    EcSocketRig rig;
    UseEtherCatSensor();
    auto* link = new EcProbe;
    EcLoopRig loop(link);
    QVERIFY(loop.Start());

    // Eight values handed over: the device's six zero sub-indices get the first six.
    const QList<float> zeros{1.5f, -2.25f, 3.0f, -4.125f, 5.5f, -6.0f, 99.0f, 98.0f};
    QList<int> before = rig.Slave().SdoWriteLog();
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QTRY_COMPARE_WITH_TIMEOUT(loop.ZeroWrites, QList<bool>{true}, kLongWaitMs);
    QCOMPARE(WrittenSince(rig.Slave().SdoWriteLog(), before), (QList<int>{18, 19, 20, 21, 22, 23, 36, 46}));
    QCOMPARE(rig.Slave().Device().ZeroValues(), zeros.mid(0, 6));
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QTRY_COMPARE_WITH_TIMEOUT(loop.ZeroReads.size(), 1, kLongWaitMs);
    QCOMPARE(loop.ZeroReads.first(), zeros.mid(0, 6));

    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QTRY_COMPARE_WITH_TIMEOUT(loop.MatrixWrites, QList<bool>{true}, kLongWaitMs);
    const QVector<QVector<float>> rows = rig.Slave().Device().MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE(rows[c][r], matrix(r, c));

    // A value that does not arrive keeps its column from being stored, and says so.
    SimEcFaults faults;
    faults.abortWrites = {9};
    rig.Slave().SetFaults(faults);
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix * 2.0f));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QTRY_COMPARE_WITH_TIMEOUT(loop.MatrixWrites, (QList<bool>{true, false}), kLongWaitMs);
    QCOMPARE(loop.Errors.last(), QStringLiteral("EtherCAT: matrix column 1, 2, 3, 4, 5, 6 not stored: SDO 0x2021:9 "
                                               "write: abort 0x08000020 (data cannot be transferred or stored to the "
                                               "application)"));
    QCOMPARE(rig.Slave().Device().MatrixRows(), rows);
    QCOMPARE(loop.Errors.size(), 1);
}

void TestEcTransport::failedReadsGiveNoValues_data()
{
    QTest::addColumn<bool>("matrix");
    QTest::addColumn<uint>("stuckBits");
    QTest::addColumn<int>("abortRead");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zero values, request never done")
        << false << (1u << 9) << -1 << "EtherCAT: zero values not read: the device did not clear request bit 9 within 100 polls";
    QTest::newRow("zero values, one value unreadable")
        << false << 0u << 20
        << "EtherCAT: zero value 3 not read: SDO 0x2021:20 read: abort 0x06060000 (access failed due to a hardware error)";
    QTest::newRow("matrix, column request never done")
        << true << (1u << 10) << -1
        << "EtherCAT: matrix column 1 not read: the device did not clear request bit 10 within 100 polls";
    QTest::newRow("matrix, one coefficient unreadable")
        << true << 0u << 17
        << "EtherCAT: matrix column 1 not read: SDO 0x2021:17 read: abort 0x06060000 (access failed due to a hardware "
           "error)";
}

void TestEcTransport::failedReadsGiveNoValues()
{
    // Zeros in place of values that were never read would wipe the device's calibration when
    // written back: a failed read gives nothing, with the reason.
    QFETCH(bool, matrix);
    QFETCH(uint, stuckBits);
    QFETCH(int, abortRead);
    QFETCH(QString, reason);
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    SimEcFaults faults;
    faults.stuckBits = stuckBits;
    if (abortRead >= 0)
        faults.abortReads = {abortRead};
    rig.Slave().SetFaults(faults);
    if (matrix)
        QVERIFY(!link.ReadCalculateMatrix());
    else
        QVERIFY(!link.ReadZeroData());
    QCOMPARE(link.GetErrorMessage(), reason);
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), reason);
    rig.Slave().SetFaults(SimEcFaults());
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::guardWordIsASetting_data()
{
    QTest::addColumn<uint>("setting");
    QTest::addColumn<uint>("firmware");
    QTest::addColumn<bool>("stored");
    QTest::newRow("default on both sides") << 0xA55AC33Cu << 0xA55AC33Cu << true;
    QTest::newRow("another firmware, matching setting") << 0x12345678u << 0x12345678u << true;
    QTest::newRow("setting that does not match the firmware") << 0x12345678u << 0xA55AC33Cu << false;
}

void TestEcTransport::guardWordIsASetting()
{
    QFETCH(uint, setting);
    QFETCH(uint, firmware);
    QFETCH(bool, stored);
    QCOMPARE(EtherCatConnectPara().guard_word, 0xA55AC33Cu);
    SimEcProfile profile;
    profile.guardWord = firmware;
    EcSocketRig rig(profile);
    UseEtherCatSensor()->GetEtherCatPara()->guard_word = setting;
    auto* link = new EcProbe;
    EcLoopRig loop(link);
    QVERIFY(loop.Start());
    link->SetZeroData(new QList<float>{1, 2, 3, 4, 5, 6});
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QTRY_COMPARE_WITH_TIMEOUT(loop.ZeroWrites.size(), 1, kLongWaitMs);
    QCOMPARE(loop.ZeroWrites.first(), stored);
    // The guard word of the zero store (request bit 1) is the setting rotated left by 1.
    QCOMPARE(rig.Slave().GuardWords(), QList<uint32_t>{Rotl(setting, 1)});
    QCOMPARE(rig.Slave().GuardRejects(), stored ? 0 : 1);
    QCOMPARE(rig.Slave().Device().ZeroValues() == (QList<float>{1, 2, 3, 4, 5, 6}), stored);
}

void TestEcTransport::upgrade_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<int>("progress");
    QTest::newRow("five blocks") << 5 << false << QList<int>{0xF301, 2, 2, 1, 0xF400} << 80;
    QTest::newRow("four blocks") << 4 << false << QList<int>{0xF301, 2, 2, 0xF400} << 64;
    QTest::newRow("one block") << 1 << false << QList<int>{0xF301, 1, 0xF400} << 16;
    // Cancelled before the first packet: the finish word still goes out.
    QTest::newRow("cancelled") << 5 << true << QList<int>{0xF301, 0xF400} << 0;
}

void TestEcTransport::upgrade()
{
    QFETCH(int, blocks);
    QFETCH(bool, cancelled);
    QFETCH(QList<int>, kinds);
    QFETCH(int, progress);
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    ImgHdr_t header{0x4D494200u, 1700000000u, uint16_t(blocks), 0xBEEF, 31, 1, 0x1234};
    QByteArray image;
    for (int i = 0; i < blocks * 16; ++i)
        image.append(char(i * 3 + 1));
    SystemConfig* config = SystemConfig::GetInstance();
    config->UpgradeState.store(cancelled ? 0 : 2);
    config->UpgradeProgress.store(0);
    QVERIFY(link.ReqUpgrade(&header, image.data()));
    QCOMPARE(rig.Slave().UpgradeKinds(), kinds);
    QCOMPARE(rig.Slave().UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(rig.Slave().UpgradeImage(), cancelled ? QByteArray() : image);
    QCOMPARE(config->UpgradeProgress.load(), progress);
    // The guard words of the packets: request bit 13.
    for (uint32_t guard : rig.Slave().GuardWords())
        QCOMPARE(guard, Rotl(0xA55AC33Cu, 13));
    config->UpgradeState.store(0);
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::refusedUpgradePacket()
{
    EcSocketRig rig;
    SimEcFaults faults;
    faults.refusePacket = 1;
    rig.Slave().SetFaults(faults);
    UseEtherCatSensor();
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QVERIFY(link.StartAcquireData());
    ImgHdr_t header{0x4D494200u, 1700000000u, 5, 0xBEEF, 31, 1, 0x1234};
    QByteArray image(80, '\x11');
    SystemConfig::GetInstance()->UpgradeState.store(2);
    QVERIFY(!link.ReqUpgrade(&header, image.data()));
    QCOMPARE(link.GetErrorMessage(), QStringLiteral("EtherCAT: firmware upgrade failed at the blocks 1 and 2: the "
                                                    "device refused the packet (result 1)"));
    QCOMPARE(rig.Slave().UpgradeKinds(), (QList<int>{0xF301, 2}));
    SystemConfig::GetInstance()->UpgradeState.store(0);
    // The cycle exchanges again once the upgrade has ended.
    const int samples = sink.Samples();
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() > samples + 100, kLongWaitMs);
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::mailboxTrafficNeverHoldsTheCycle_data()
{
    // Where the thread of the SDO transfers (the transport thread, below the cycle's priority)
    // is kept from running: inside a send, or while it reads the link for an answer.
    QTest::addColumn<int>("where");
    QTest::newRow("held while sending") << int(EcFdLink::Journal::Hold::kSend);
    QTest::newRow("held while reading") << int(EcFdLink::Journal::Hold::kReceive);
}

void TestEcTransport::mailboxTrafficNeverHoldsTheCycle()
{
    // The cycle never waits for a thread of lower priority: samples keep coming while the
    // thread of a zero-value read stands still in the middle of its mailbox traffic.
    QFETCH(int, where);
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 100, kLongWaitMs);

    std::atomic<bool> read{false};
    std::thread transportThread([&] {
        rig.Journal().HoldThread(std::this_thread::get_id(), EcFdLink::Journal::Hold(where));
        std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
        read.store(zeros != nullptr);
    });
    // Let go whatever the checks find.
    struct LetGo
    {
        std::function<void()> run;
        ~LetGo() { run(); }
    } letGo{[&] {
        rig.Journal().Release();
        transportThread.join();
    }};
    QTRY_VERIFY_WITH_TIMEOUT(rig.Journal().Holding(), kLongWaitMs);
    const int before = sink.Samples();
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= before + 500, kLongWaitMs);
    QVERIFY(rig.Journal().Holding());
    rig.Journal().Release();
    QTRY_VERIFY_WITH_TIMEOUT(read.load(), kLongWaitMs);
    QVERIFY(link.SensorDisconnect());
}

void TestEcTransport::storeHeldUpNeverHoldsTheCycle()
{
    // The store takes the samples in a thread of its own: a store held up (a chart being
    // drawn under its lock, a slow disk under the recording) never holds the cycle up, and
    // once it goes on, every sample reaches it.
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    std::mutex gate;
    std::atomic<bool> held{false};
    std::unique_lock<std::mutex> closed(gate);
    QObject::connect(&link, &EtherCatCommunicate::AddSensorLineData, [&](QList<SensorLineData>*) {
        held.store(true);
        std::lock_guard<std::mutex> pass(gate);
        held.store(false);
    });
    SampleSink sink;
    sink.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(held.load(), kLongWaitMs);
    const uint64_t before = rig.Slave().ProcessDataFrames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() >= before + 1000, kLongWaitMs);
    QVERIFY(held.load());
    closed.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 1200, kLongWaitMs);
    QVERIFY(link.SensorDisconnect());

    // Nothing lost on the way: every gap in the counter is one the cycle itself passed over.
    const QList<SensorLineData> samples = sink.Taken();
    long long gaps = 0;
    for (int i = 1; i < samples.size(); ++i)
        gaps += std::llround((samples.at(i).time - samples.at(i - 1).time) * 1000.0) - 1;
    QCOMPARE(link.StoreDroppedCount(), 0LL);
    QVERIFY2(gaps <= link.SkippedSampleCount(), qPrintable(QStringLiteral("%1 %2").arg(gaps).arg(link.SkippedSampleCount())));
}

void TestEcTransport::biasFromTheCycleThreadOnly()
{
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > 40, kLongWaitMs);

    // One request: the bit goes out in five exchanges and is cleared in the sixth.
    QVERIFY(link.SetBias());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Slave().BiasPulses(), 1, kLongWaitMs);
    const uint64_t pulse = rig.Slave().ProcessDataFrames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > pulse + 20, kLongWaitMs);
    QCOMPARE(rig.Slave().BiasFrames(), uint64_t(5));
    // Two in a row: one pulse, five exchanges after the second at most ten in all.
    QVERIFY(link.SetBias());
    QVERIFY(link.SetBias());
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().BiasPulses() >= 2, kLongWaitMs);
    const uint64_t frames = rig.Slave().ProcessDataFrames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > frames + 20, kLongWaitMs);
    QVERIFY(rig.Slave().BiasFrames() >= 10 && rig.Slave().BiasFrames() <= 15);
    QVERIFY(rig.Slave().BiasPulses() <= 3);

    // Once the cycle thread runs, no other thread exchanges process data: the connecting
    // thread sends one logical read-write (the bring-up's, before the cycle starts), every
    // other one comes from the cycle thread.
    QVERIFY(link.SensorDisconnect());
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id cycle;
    int fromSelf = 0;
    int fromCycle = 0;
    for (const EcFdLink::Sent& sent : rig.SentFrames()) {
        if (sent.command != ec::kLrw)
            continue;
        if (sent.thread == self) {
            ++fromSelf;
            continue;
        }
        if (cycle == std::thread::id())
            cycle = sent.thread;
        QVERIFY2(sent.thread == cycle, "process data exchanged by a third thread");
        ++fromCycle;
    }
    QCOMPARE(fromSelf, 1);
    QVERIFY(fromCycle > 40);
}

void TestEcTransport::safeOpDropRecovers()
{
    EcSocketRig rig;
    UseEtherCatSensor();
    EcProbe link;
    SampleSink sink;
    sink.Attach(&link);
    ErrorRecorder errors;
    errors.Attach(&link);
    QVERIFY2(link.SensorConnect(), qPrintable(link.GetErrorMessage()));
    QVERIFY(link.StartAcquireData());
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 100, kLongWaitMs);

    rig.Slave().DropToSafeOp(0x001B);
    QTRY_COMPARE_WITH_TIMEOUT(int(rig.Slave().AlStatus()), int(ec::kStateOperational), kLongWaitMs);
    const int samples = sink.Samples();
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= samples + 100, kLongWaitMs);
    QVERIFY(link.SensorDisconnect());
    QCoreApplication::processEvents();
    QCOMPARE(errors.Errors, QStringList());
}

void TestEcTransport::failedRecoveryEndsCycle()
{
    // A slave that leaves OP and refuses to go back ends the connection as a lost slave does:
    // the links close, the loop ends, and the reason is the last word: samples passed over just
    // before are told before it, none after.
    EcSocketRig rig;
    JumpingClock clock(rig);
    UseEtherCatSensor();
    auto* link = new EcProbe;
    SampleSink sink;
    sink.Attach(link);
    QStringList told;  // errors and notices in the order they came; outlives the loop
    EcLoopRig loop(link);
    QObject::connect(link, &Communicate::SensorNotice, &loop, [&](const QString& n) { told << n; });
    QObject::connect(link, &Communicate::SensorError, &loop, [&](const QString& e) { told << e; });
    QSignalSpy lost(link, &Communicate::ConnectionLost);
    QVERIFY(loop.Start());
    link->SetIsAcquireData(true);
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 100, kLongWaitMs);
    // The device's clock jumps: a notice of passed-over samples is due when the slave leaves OP.
    clock.Jump(12);
    QTRY_VERIFY_WITH_TIMEOUT(link->SkippedSampleCount() >= 11, kLongWaitMs);

    RefuseOp(rig);
    const QString& reason = kRefusedOpReason;
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kLongWaitMs);
    QCOMPARE(lost.first().first().toString(), reason);
    // Whatever the link emitted came before its loop's end.
    QTRY_VERIFY_WITH_TIMEOUT(loop.Finished, kLongWaitMs);
    QCOMPARE(loop.Errors, QStringList{reason});
    QCOMPARE(link->GetErrorMessage(), reason);
    QVERIFY2(told.size() >= 2 && told.last() == reason, qPrintable(told.join(QLatin1Char('\n'))));
    QVERIFY(told.first().contains(QLatin1String("samples were lost")));
    QVERIFY(!link->IsRunning());
    QCOMPARE(link->GetSampleLosses().Total(), link->SkippedSampleCount());

    // Both links closed (the master's and the cycle's own), nothing more is exchanged.
    QCOMPARE(rig.Journal().closed.load(), 2);
    QCOMPARE(rig.Journal().opened.load(), 2);
    const uint64_t frames = rig.Slave().Frames();
    QVERIFY(!link->SetBias());
    QCOMPARE(link->GetErrorMessage(), QStringLiteral("EtherCAT: bias not set: not connected"));
    QCOMPARE(rig.Slave().Frames(), frames);
    const QList<SensorLineData> samples = sink.Taken();
    for (int i = 1; i < samples.size(); ++i)
        QVERIFY(samples.at(i).time > samples.at(i - 1).time);
}

void TestEcTransport::lostSlaveEndsTheConnection()
{
    // A slave that goes away (its cable pulled: no frame comes back) ends the connection with
    // the reason, as any link that loses its peer; what the cycle took before reaches the
    // store, the list short of a batch included.
    for (int round = 0; round < 5; ++round) {
        EcSocketRig rig;
        UseEtherCatSensor();
        auto* link = new EcProbe;
        SampleSink sink;
        sink.Attach(link);
        EcLoopRig loop(link);
        QSignalSpy lost(link, &Communicate::ConnectionLost);
        QVERIFY(loop.Start());
        link->SetIsAcquireData(true);
        QTRY_VERIFY_WITH_TIMEOUT(sink.Batches() >= 2, kLongWaitMs);
        // Sampling stops some 25 samples into a batch (samples made: the counters since the first
        // less those passed over), so that many are short of a batch when the slave goes away.
        const qint64 first = std::llround(sink.Taken().first().time * 1000.0);
        auto made = [&] { return qint64(rig.Slave().LastCounter()) - first + 1 - link->SkippedSampleCount(); };
        QElapsedTimer waited;
        waited.start();
        while (made() % EtherCatCommunicate::kBatchSamples < 20 || made() % EtherCatCommunicate::kBatchSamples > 30) {
            QVERIFY(waited.elapsed() < kLongWaitMs);
            QThread::usleep(100);
        }
        QVERIFY(link->StopAcquireData());
        const uint32_t lastBeforeStop = rig.Slave().LastCounter();
        const uint64_t stopped = rig.Slave().ProcessDataFrames();
        QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().ProcessDataFrames() > stopped + 100, kLongWaitMs);
        SimEcFaults faults;
        faults.mute = true;
        rig.Slave().SetFaults(faults);

        const QString reason = QStringLiteral("the EtherCAT slave on simslave0 stopped answering");
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kLongWaitMs);
        QCOMPARE(lost.first().first().toString(), reason);
        QTRY_VERIFY_WITH_TIMEOUT(loop.Finished, kLongWaitMs);
        QCOMPARE(loop.Errors, QStringList{reason});
        QCOMPARE(link->GetErrorMessage(), reason);
        QCOMPARE(rig.Journal().closed.load(), rig.Journal().opened.load());
        QVERIFY(!link->IsRunning());

        // Every sample made before the stop, the list short of a batch included.
        const QList<SensorLineData> samples = sink.Taken();
        const QList<int> sizes = sink.BatchSizes();
        if (sizes.last() == EtherCatCommunicate::kBatchSamples) {
            // The cycle ran on to a batch's end before the stop took (a loaded machine): nothing
            // was short of a batch, so this round shows nothing. Again, with a new slave.
            qInfo("round %d: the stop came at a batch's end", round);
            continue;
        }
        const uint32_t lastStored = uint32_t(std::lround(samples.last().time * 1000.0));
        QVERIFY2(lastStored <= lastBeforeStop && lastStored + 3 >= lastBeforeStop,
                 qPrintable(QStringLiteral("%1 %2").arg(lastStored).arg(lastBeforeStop)));
        for (int i = 1; i < samples.size(); ++i)
            QVERIFY(samples.at(i).time > samples.at(i - 1).time);
        return;
    }
    // Also what a list short of a batch that never reaches the store looks like.
    QFAIL("the last list was a whole batch every time");
}

void TestEcTransport::lostSamplesAreTold()
{
    // Samples the cycle passed over reach the log once a second and the user with the running
    // total, each cause with its own count: the device's clock jumps ahead while the passes keep
    // their time (so the cause is the jump; a loaded machine adds late passes). A smaller loss
    // leaves a larger one in view, and is told before the next one as large.
    EcSocketRig rig;
    JumpingClock clock(rig);
    UseEtherCatSensor();
    EcLossLog log;
    auto* link = new EcProbe;
    QStringList notices;  // outlives the loop, which may still tell while it ends
    EcLoopRig loop(link);
    QObject::connect(link, &Communicate::SensorNotice, &loop, [&](const QString& n) { notices << n; });
    QVERIFY(loop.Start());
    link->SetIsAcquireData(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().LastCounter() > 200, kLongWaitMs);

    auto shown = [&] {
        LossNotices told;
        told.Read(notices);
        return told;
    };
    auto jump = [&](int ms) {
        const long long before = link->SkippedSampleCount();
        clock.Jump(ms);
        QTRY_VERIFY_WITH_TIMEOUT(link->SkippedSampleCount() >= before + ms - 1, kLongWaitMs);
    };
    // Larger than what the start of the cycle lost on a loaded machine: told within its second.
    jump(300);
    long long skipped = link->SkippedSampleCount();
    QTRY_VERIFY_WITH_TIMEOUT(shown().sinceConnecting >= skipped, kLongWaitMs);
    const int inView = notices.size();
    QVERIFY2(shown().fault.isEmpty(), qPrintable(shown().fault));

    // Smaller: the log tells it within its second, the status bar keeps the larger loss.
    jump(12);
    skipped = link->SkippedSampleCount();
    QTRY_VERIFY_WITH_TIMEOUT(notices.size() > inView || log.Told().sinceConnecting >= skipped, kLongWaitMs);
    QVERIFY2(notices.size() == inView, qPrintable(notices.mid(inView - 1).join(QLatin1Char('\n'))));

    // Larger than the loss in view: told at once, after the smaller one that waited, each with
    // its own count.
    LossNotices large;
    large.Read(notices.mid(inView - 1));
    const int larger = int(large.told) + 200;
    jump(larger);
    skipped = link->SkippedSampleCount();
    QTRY_VERIFY_WITH_TIMEOUT(shown().sinceConnecting >= skipped, kLongWaitMs);
    QVERIFY2(notices.size() >= inView + 2, qPrintable(notices.mid(inView - 1).join(QLatin1Char('\n'))));
    LossNotices last;
    last.Read(notices.mid(notices.size() - 1));
    LossNotices waited;
    waited.Read(notices.mid(inView, notices.size() - inView - 1));
    QVERIFY2(last.told >= larger - 1 && waited.told >= 11, qPrintable(notices.mid(inView).join(QLatin1Char('\n'))));
    QCOMPARE(shown().told, shown().sinceConnecting);

    // Ended: the last losses are told on the way out; what each cause was told is what the
    // cycle counted for it, on the status bar and in the log.
    link->StopTest();
    QTRY_VERIFY_WITH_TIMEOUT(loop.Finished, kLongWaitMs);
    const EtherCatCommunicate::SampleLosses losses = link->GetSampleLosses();
    for (const LossNotices& told : {shown(), log.Told()}) {
        QVERIFY2(told.fault.isEmpty(), qPrintable(told.fault));
        QCOMPARE(told.byCause.value(QStringLiteral("the cycle ran late")), losses.late);
        QCOMPARE(told.byCause.value(QStringLiteral("the slave did not answer in time")), losses.unanswered);
        QCOMPARE(told.byCause.value(QStringLiteral("the device's counter jumped ahead between two exchanges")),
                 losses.otherwise);
        QCOMPARE(told.byCause.value(QStringLiteral("the store did not keep up")), losses.store);
        QCOMPARE(told.told, losses.Total());
        QCOMPARE(told.sinceConnecting, losses.Total());
    }
    QCOMPARE(losses.Total(), link->SkippedSampleCount());
    // At most one of the jumps met a pass that really came late.
    QVERIFY2(losses.otherwise >= 299 + 11, qPrintable(QString::number(losses.otherwise)));
}

void TestEcTransport::lossNoticeByCause_data()
{
    // Counts since connecting: late, unanswered, counter jumps, store; then those last told.
    QTest::addColumn<QList<long long>>("now");
    QTest::addColumn<QList<long long>>("told");
    QTest::addColumn<QString>("notice");
    using L = QList<long long>;
    const QString late = QStringLiteral("the cycle ran late");
    const QString unanswered = QStringLiteral("the slave did not answer in time");
    const QString jumped = QStringLiteral("the device's counter jumped ahead between two exchanges");
    const QString store = QStringLiteral("the store did not keep up");
    QTest::newRow("nothing lost") << L{0, 0, 0, 0} << L{0, 0, 0, 0} << QString();
    QTest::newRow("nothing more since last told") << L{11, 2, 3, 1} << L{11, 2, 3, 1} << QString();
    QTest::newRow("late only") << L{11, 0, 0, 0} << L{0, 0, 0, 0}
                               << QStringLiteral("11 samples were lost (11 since connecting): ") + late;
    QTest::newRow("counter jumps only") << L{0, 0, 12, 0} << L{0, 0, 0, 0}
                                        << QStringLiteral("12 samples were lost (12 since connecting): ") + jumped;
    QTest::newRow("late and counter jumps") << L{11, 0, 3, 0} << L{0, 0, 0, 0}
                                            << QStringLiteral("14 samples were lost (14 since connecting): %1 (11); %2 (3)")
                                                   .arg(late, jumped);
    QTest::newRow("one cause new, others told before")
        << L{11, 2, 3, 0} << L{11, 0, 3, 0}
        << QStringLiteral("2 samples were lost (16 since connecting): ") + unanswered;
    QTest::newRow("every cause") << L{5, 4, 3, 2} << L{1, 1, 1, 1}
                                 << QStringLiteral("10 samples were lost (14 since connecting): %1 (4); %2 (3); %3 (2); "
                                                   "%4 (1)")
                                        .arg(late, unanswered, jumped, store);
    QTest::newRow("store only, others told before") << L{7, 0, 0, 5} << L{7, 0, 0, 0}
                                                    << QStringLiteral("5 samples were lost (12 since connecting): ") + store;
}

void TestEcTransport::lossNoticeByCause()
{
    // Each cause is named with its own count, in one notice: the status bar shows one text.
    QFETCH(QList<long long>, now);
    QFETCH(QList<long long>, told);
    QFETCH(QString, notice);
    auto losses = [](const QList<long long>& n) {
        EtherCatCommunicate::SampleLosses l;
        l.late = n.at(0);
        l.unanswered = n.at(1);
        l.otherwise = n.at(2);
        l.store = n.at(3);
        return l;
    };
    QCOMPARE(EtherCatCommunicate::LossNotice(losses(now), losses(told)), notice);
}

namespace {
// What makes a gap in the samples.
enum GapFault { kSlaveSilent, kCycleHeld, kSamplingOff };
// While the slave is silent the cycle sends a frame at least every receive wait (2 ms) and
// state request (20 ms); with some room, a cycle that sent nothing for longer stalled.
constexpr int64_t kAskingUs = 30000;

// The losses the cycle had counted at one moment, and where the samples stood around it.
struct LossMark
{
    EtherCatCommunicate::SampleLosses losses;
    qint64 stored = 0;  // the last sample the sink had before: counted by then
    qint64 device = 0;  // the slave's counter after: no later sample was counted by then
};

LossMark Mark(SampleSink& sink, EcSocketRig& rig, EtherCatCommunicate* link)
{
    LossMark mark;
    mark.stored = sink.LastCounter();
    mark.losses = link->GetSampleLosses();
    mark.device = rig.Slave().LastCounter();
    return mark;
}

// The samples passed over before the samples with counters in (from, to], but for the one
// with counter `besides`: the cycle counts them as it makes that sample.
long long PassedOver(const QList<SensorLineData>& samples, qint64 from, qint64 to, qint64 besides)
{
    long long passed = 0;
    for (int i = 1; i < samples.size(); ++i) {
        const qint64 b = std::llround(samples.at(i).time * 1000.0);
        if (b > from && b <= to && b != besides)
            passed += std::max<qint64>(0, b - std::llround(samples.at(i - 1).time * 1000.0) - 1);
    }
    return passed;
}
}  // namespace

void TestEcTransport::gapsToldByCause_data()
{
    // A slave that answers nothing for a while, a cycle thread held up while the slave answers
    // every frame, and sampling switched off and on: the samples the device took meanwhile,
    // told with their cause, or not at all where they were not wanted.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("silentAfterMs");  // the slave is silent from the held frame on
    // The fault begins with a state request: the frame sent before it still brings a sample,
    // read after the request's tries (unanswered, or held up with the cycle).
    QTest::addColumn<bool>("atStateRequest");
    QTest::addColumn<QString>("cause");  // empty: no loss
    const QString silent = QStringLiteral("the slave did not answer in time");
    const QString late = QStringLiteral("the cycle ran late");
    QTest::newRow("slave silent 150 ms") << int(kSlaveSilent) << 150 << 0 << false << silent;
    QTest::newRow("slave silent 500 ms") << int(kSlaveSilent) << 500 << 0 << false << silent;
    QTest::newRow("slave silent 150 ms from a state request") << int(kSlaveSilent) << 150 << 0 << true << silent;
    QTest::newRow("cycle held 150 ms") << int(kCycleHeld) << 150 << 0 << false << late;
    QTest::newRow("cycle held 150 ms in a state request") << int(kCycleHeld) << 150 << 0 << true << late;
    // The cycle's lateness took most of the gap, a frame or two unanswered the rest.
    QTest::newRow("cycle held 150 ms, then slave silent 5 ms") << int(kCycleHeld) << 150 << 5 << false << late;
    QTest::newRow("sampling off 1000 ms") << int(kSamplingOff) << 1000 << 0 << false << QString();
}

void TestEcTransport::gapsToldByCause()
{
    // While the slave is silent the cycle goes on asking, and each pass after an unanswered
    // frame goes out late, having waited for the answer: the gap is still the slave's silence.
    // Only a cycle that ran late while the slave answered is told as late. The fault's gap is
    // counted whole under its cause, and nothing else is counted but the other gaps the samples
    // show, however many a loaded machine adds meanwhile.
    QFETCH(int, fault);
    QFETCH(int, ms);
    QFETCH(int, silentAfterMs);
    QFETCH(bool, atStateRequest);
    QFETCH(QString, cause);
    EcSocketRig rig;
    // The slave answers at once, as the hardware does, however loaded the machine: its own
    // silences are the test's.
    rig.AnswerAtPriority(EtherCatCommunicate::kCyclePriority + 1);
    UseEtherCatSensor();
    EcLossLog log;
    auto* link = new EcProbe;
    SampleSink sink;
    sink.Attach(link);
    QStringList notices;  // outlives the loop, which may still tell while it ends
    EcLoopRig loop(link);
    QObject::connect(link, &Communicate::SensorNotice, &loop, [&](const QString& n) { notices << n; });
    QVERIFY(loop.Start());
    link->SetIsAcquireData(true);
    // Past the first notice, which tells what a loaded machine lost while the cycle started.
    QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= 1200, kLongWaitMs);
    LossMark before = Mark(sink, rig, link);
    int toldBefore = notices.size();

    // The slave's sample counter before the fault: the gap it makes lies after it.
    qint64 from = 0;
    qint64 silentTo = 0;  // the first counter the slave gave after its silence
    if (fault == kSlaveSilent) {
        // A silence during which the cycle kept asking: one frame at least every receive wait
        // (2 ms) and state request (20 ms), with some room. A cycle that stalled meanwhile (a
        // loaded machine can hold even a real-time thread) ran late as well; again, then.
        for (int attempt = 1;; ++attempt) {
            rig.Slave().MuteFor(ms, atStateRequest);
            QTRY_VERIFY_WITH_TIMEOUT(rig.Slave().LastMute().inputsAfter, kLongWaitMs);
            const SimEcMute mute = rig.Slave().LastMute();
            from = mute.lastBefore;
            silentTo = mute.firstAfter;
            if (mute.longestQuietUs <= kAskingUs)
                break;
            qInfo("the cycle sent nothing for %lld ms during the silence", (long long)mute.longestQuietUs / 1000);
            QVERIFY(attempt < 5);
            QTRY_VERIFY_WITH_TIMEOUT(sink.LastCounter() >= qint64(mute.firstAfter), kLongWaitMs);
            before = Mark(sink, rig, link);
            toldBefore = notices.size();
        }
    } else if (fault == kCycleHeld) {
        // The cycle thread sent the last process-data frame; it stops in its next send (of a
        // state request, with atStateRequest).
        std::thread::id cycle;
        for (const EcFdLink::Sent& sent : rig.SentFrames())
            if (sent.command == ec::kLrw)
                cycle = sent.thread;
        rig.Journal().HoldThread(cycle, atStateRequest ? EcFdLink::Journal::Hold::kSendStateRequest
                                                       : EcFdLink::Journal::Hold::kSend);
        QVERIFY(EcLoopRig::WaitFor([&] { return rig.Journal().Holding(); }, kLongWaitMs));
        // The frames sent before the held one may still be on their way to the slave (a held
        // state request follows a process-data frame): the fault begins once it has served them.
        QVERIFY(EcLoopRig::WaitFor(
            [&] {
                uint64_t sent = 0;
                for (const EcFdLink::Sent& frame : rig.SentFrames())
                    sent += frame.command == ec::kLrw ? 1 : 0;
                return rig.Slave().ProcessDataFrames() >= sent;
            },
            kLongWaitMs));
        rig.Slave().MuteFor(silentAfterMs);
        from = rig.Slave().LastCounter();
        QThread::msleep(ulong(ms));  // the fault's length, not a wait for the other thread
        rig.Journal().Release();
    } else {
        QVERIFY(link->PauseSensorData());
        from = rig.Slave().LastCounter();
        QThread::msleep(ulong(ms));  // the pause's length
        QVERIFY(link->RecoverSensorData());
    }
    // The first sample after the fault has been made, and with it the gap counted.
    QTRY_VERIFY_WITH_TIMEOUT(sink.LastCounter() > from, kLongWaitMs);
    const LossMark after = Mark(sink, rig, link);
    const EtherCatCommunicate::SampleLosses& was = before.losses;
    const EtherCatCommunicate::SampleLosses& now = after.losses;
    // Every sample counted by then is in the sink.
    QTRY_VERIFY_WITH_TIMEOUT(sink.LastCounter() >= after.device, kLongWaitMs);
    const QList<SensorLineData> samples = sink.Taken();

    // The fault's gap: between the last sample up to `from` and the first after it.
    qint64 gapEnd = -1;
    long long gap = 0;
    for (int i = 1; i < samples.size() && gapEnd < 0; ++i) {
        const qint64 a = std::llround(samples.at(i - 1).time * 1000.0);
        const qint64 b = std::llround(samples.at(i).time * 1000.0);
        if (a <= from && b > from) {
            gapEnd = b;
            gap = b - a - 1;
        }
    }
    // The other gaps that may have been counted meanwhile, and those that surely were.
    const long long others = PassedOver(samples, before.stored, after.device, gapEnd);
    const long long othersSure = PassedOver(samples, before.device, after.stored, gapEnd);
    const long long lost = now.Total() - was.Total();
    const long long silent = now.unanswered - was.unanswered;
    const long long late = now.late - was.late;
    const long long jumped = now.otherwise - was.otherwise;
    const long long store = now.store - was.store;
    const QString figures = QStringLiteral("%1 ms: a gap of %2 samples, the others %3 to %4; meanwhile %5 lost, %6 to "
                                           "silence, %7 to late passes, %8 otherwise")
                                .arg(ms)
                                .arg(gap)
                                .arg(othersSure)
                                .arg(others)
                                .arg(lost)
                                .arg(silent)
                                .arg(late)
                                .arg(jumped + store);
    qInfo("%s", qPrintable(figures));
    if (fault == kSamplingOff) {
        // The samples of the pause were not wanted: not counted, unlike every other gap. (The
        // pause's gap is wider than the other gaps the window's ends leave in doubt.)
        QVERIFY2(gap > others - othersSure && lost >= othersSure && lost <= others, qPrintable(figures));
    } else {
        // No frame brought the samples the device took while silent, or while the thread was held.
        QVERIFY2(fault == kCycleHeld ? gap >= ms - 1 : gap >= silentTo - from - 1, qPrintable(figures));
        // The whole gap under the fault's cause, and no more than the other gaps besides.
        const long long byCause = fault == kSlaveSilent ? silent : late;
        const long long otherCauses = lost - byCause;
        QVERIFY2(byCause >= gap && byCause <= gap + others && otherCauses <= others
                     && lost >= gap + othersSure && lost <= gap + others,
                 qPrintable(figures));
    }

    // Told: every second's losses in the log, the gap under its cause; on the status bar too,
    // where it stays in view.
    QTRY_VERIFY_WITH_TIMEOUT(log.Told().sinceConnecting >= now.Total(), kLongWaitMs);
    QString told;
    auto naming = [&] {
        told.clear();
        for (const QString& notice : notices.mid(toldBefore)) {
            LossNotices one;
            one.Read({notice});
            if (one.byCause.value(cause) >= gap)
                told = notice;
        }
        return !told.isEmpty();
    };
    if (!cause.isEmpty())
        QTRY_VERIFY2_WITH_TIMEOUT(naming(), qPrintable(notices.mid(toldBefore).join(QLatin1Char('\n'))), kLongWaitMs);
    // No cause but the fault's is told as many samples as its gap.
    for (const QString& notice : notices.mid(toldBefore)) {
        LossNotices one;
        one.Read({notice});
        QVERIFY2(one.fault.isEmpty(), qPrintable(notice));
        for (auto it = one.byCause.cbegin(); it != one.byCause.cend(); ++it)
            QVERIFY2(it.value() < gap || it.key() == cause, qPrintable(notice));
    }
    qInfo("told: %s", qPrintable(told));
    link->StopTest();
    QTRY_VERIFY_WITH_TIMEOUT(loop.Finished, kLongWaitMs);
}

void TestEcTransport::connectFailures_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<uint>("stuckBits");
    QTest::addColumn<int>("extraInputBytes");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<int>("opened");
    QTest::addColumn<QString>("reason");

    QTest::newRow("ADS mode") << 0 << "simslave0" << 0u << 0 << false << 0
                              << "EtherCAT: the ADS mode has no transport; choose OpenEtherCat";
    QTest::newRow("no adapter chosen") << 1 << "" << 0u << 0 << false << 0 << "EtherCAT: no network adapter chosen";
    QTest::newRow("unknown adapter") << 1 << "eth-none" << 0u << 0 << false << 0
                                     << "EtherCAT: cannot open network adapter eth-none: no such adapter";
    QTest::newRow("no slave") << 1 << "simslave0" << 0u << 0 << true << 1
                              << "EtherCAT: no EtherCAT slave answered on simslave0";
    QTest::newRow("process data too large")
        << 1 << "simslave0" << 0u << 100 << false << 1
        << "EtherCAT: the slave's process data (32 output and 144 input bytes) does not fit the 128-byte process image";
    QTest::newRow("no system information")
        << 1 << "simslave0" << (1u << 11) << 0 << false << 1
        << "EtherCAT: no system information from the slave on simslave0: the device did not clear request bit 11 "
           "within 100 polls";
}

void TestEcTransport::connectFailures()
{
    // Every failure says why; what was opened is closed again.
    QFETCH(int, mode);
    QFETCH(QString, adapter);
    QFETCH(uint, stuckBits);
    QFETCH(int, extraInputBytes);
    QFETCH(bool, mute);
    QFETCH(int, opened);
    QFETCH(QString, reason);
    SimEcProfile profile;
    profile.extraInputBytes = extraInputBytes;
    EcSocketRig rig(profile);
    SimEcFaults faults;
    faults.stuckBits = stuckBits;
    faults.mute = mute;
    rig.Slave().SetFaults(faults);
    UseEtherCatSensor(adapter)->GetEtherCatPara()->mode = mode;
    EcProbe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(!link.SensorConnect());
    QCOMPARE(link.GetErrorMessage(), reason);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), reason);
    QCOMPARE(rig.Journal().opened.load(), opened);
    QCOMPARE(rig.Journal().closed.load(), opened);
    QVERIFY(!link.Master.IsOpen());
}

void TestEcTransport::replaceDuringCycle_data()
{
    QTest::addColumn<bool>("disconnectFirst");
    QTest::newRow("disconnected, then deleted") << true;
    QTest::newRow("deleted while the cycle runs") << false;
}

void TestEcTransport::replaceDuringCycle()
{
    // The cycle thread uses the transport and its master: it has ended before either goes,
    // whenever the transport is disconnected or deleted (a sanitizer build sees any use after).
    QFETCH(bool, disconnectFirst);
    EcSocketRig rig;
    UseEtherCatSensor();
    for (int round = 0; round < 12; ++round) {
        auto* link = new EcProbe;
        SampleSink sink;
        sink.Attach(link);
        QVERIFY2(link->SensorConnect(), qPrintable(link->GetErrorMessage()));
        QVERIFY(link->StartAcquireData());
        // Stop at a different point of the cycle each round.
        const int wanted = (round % 4) * 20;
        QTRY_VERIFY_WITH_TIMEOUT(sink.Samples() >= wanted, kLongWaitMs);
        if (disconnectFirst)
            QVERIFY(link->SensorDisconnect());
        delete link;
        // Two links a connection: the master's and the cycle's own.
        QCOMPARE(rig.Journal().closed.load(), 2 * (round + 1));
    }
}

void TestEcTransport::throughTheController()
{
    // The program's road: the controller creates the transport for the connection type, the
    // cycle thread fills the test-data store, reads answer through the controller, and a new
    // connection replaces the transport while its cycle runs.
    EcSocketRig rig;
    Sensor* sensor = UseEtherCatSensor();
    auto* controller = new MeasureController;
    QSignalSpy connects(controller, &MeasureController::ConnectResult);
    QSignalSpy zeros(controller, &MeasureController::ZeroValueBeRead);
    StartStreaming(controller, connects);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(controller->GetPlatformId(), 31);
    const QVector<double> values = SensorTestData::GetInstance()->GetChannelChartDatas().first()->GetValues();
    QVERIFY(values.last() > 1.0 && values.last() < 2.0 * 9.81);

    controller->ZeroValueRead();
    QTRY_COMPARE_WITH_TIMEOUT(zeros.count(), 1, kLongWaitMs);
    auto* read = zeros.first().first().value<QList<float>*>();
    QVERIFY(read);
    QCOMPARE(*read, rig.Slave().Device().ZeroValues());
    delete read;

    // Replaced while streaming: the old transport's cycle ends and its links close (the
    // master's and the cycle's own).
    QVERIFY(controller->StartMeasure());
    QTRY_VERIFY_WITH_TIMEOUT(connects.count() >= 4 && connects.last().first().toInt() == kConnected, kLongWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.Journal().closed.load(), 2, kLongWaitMs);
    QCOMPARE(rig.Journal().opened.load(), 4);

    // The slave goes away: the controller tells the pages the connection is lost, with why.
    QSignalSpy lost(controller, &MeasureController::ConnectionLost);
    SimEcFaults faults;
    faults.mute = true;
    rig.Slave().SetFaults(faults);
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kLongWaitMs);
    QCOMPARE(lost.first().first().toString(), QStringLiteral("the EtherCAT slave on simslave0 stopped answering"));
    QVERIFY(!controller->IsConnect());
    QTRY_COMPARE_WITH_TIMEOUT(rig.Journal().closed.load(), 4, kLongWaitMs);
    controller->StopMeasure();
    Q_UNUSED(sensor)
}

void TestEcTransport::refusedOpThroughTheController()
{
    // The program's road when the slave leaves OP for good: the controller tells the pages the
    // connection is lost, with the reason as its last word, as for a slave that went away.
    EcSocketRig rig;
    JumpingClock clock(rig);
    UseEtherCatSensor();
    auto* controller = new MeasureController;
    QSignalSpy connects(controller, &MeasureController::ConnectResult);
    QSignalSpy lost(controller, &MeasureController::ConnectionLost);
    QStringList told;  // what the pages were told, in order
    QObject::connect(controller, &MeasureController::SensorError, [&](const QString& e) { told << e; });
    QObject::connect(controller, &MeasureController::LinkNotice, [&](const QString& n) { told << n; });
    StartStreaming(controller, connects);
    if (QTest::currentTestFailed())
        return;
    // The device's clock jumps: once a sample made after the jump is in the store, the samples
    // passed over are counted and their notice is due when the slave leaves OP.
    const int64_t jumped = clock.Jump(12);
    QTRY_VERIFY_WITH_TIMEOUT(SensorTestData::GetInstance()->GetLeatestData(kLatestBrief).time * 1000.0 > double(jumped),
                             kLongWaitMs);

    RefuseOp(rig);
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kLongWaitMs);
    QCOMPARE(lost.first().first().toString(), kRefusedOpReason);
    QVERIFY(!controller->IsConnect());
    QVERIFY2(!told.isEmpty() && told.last() == kRefusedOpReason, qPrintable(told.join(QLatin1Char('\n'))));
    QVERIFY(told.first().contains(QLatin1String("samples were lost")));
    QCOMPARE(told.count(kRefusedOpReason), 1);
    // Both links of the connection closed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.Journal().closed.load(), 2, kLongWaitMs);
    controller->StopMeasure();
}

QTEST_MAIN(TestEcTransport)
#include "tst_ec_transport.moc"
