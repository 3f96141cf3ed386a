#pragma once

// The scenarios the CAN and CAN FD links go through alike, written once and run by each link's
// test on its own frame kind. A kind names the probe, the sensor profile and connection record,
// how the host's frames read on the bus, the stream-rate command and the links' message prefix.

#include "CanRig.h"
#include "MailboxExchange.h"
#include "RegisterFrames.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace can_scenarios {

inline QString HexOf(const QByteArray& bytes)
{
    return CanHexText(reinterpret_cast<const uchar*>(bytes.constData()), bytes.size());
}

// Classic CAN: 11-bit identifiers 0x010 (host) and 0x015 (device), the rate high byte first.
struct ClassicKind
{
    using Probe = CanProbe;
    static constexpr ConnectType kType = kConnectCan;
    static constexpr uint32_t kDevice = 0x015;

    static QString Prefix() { return QStringLiteral("CAN"); }
    static QString DeviceIdText() { return QStringLiteral("15"); }
    static QString HostText(const QByteArray& bytes) { return "010 " + HexOf(bytes); }
    static QString RateFrame(int ms) { return HostText(QByteArray("\x8A\x00", 2) + char(ms)); }
    static SimCanProfile Profile(int platform = 17, int baseProto = 1) { return CanSensorProfile(platform, baseProto); }
    static CanConnectPara Record() { return CanRecord(4); }
    static uint32_t ExpectedVersion() { return 0x01020304u; }
    // What a link says to a device still streaming at connection, before it knows its family.
    static QStringList StreamStopFrames() { return {RateFrame(0), HostText(Hex("C02121C0"))}; }
    // A reply as the device sends it: in frames of 8 bytes.
    static QList<CanBusFrame> ReplyFrames(const QByteArray& bytes)
    {
        QList<CanBusFrame> frames;
        for (int at = 0; at < bytes.size(); at += 8)
            frames << MakeCanFrame(kDevice, bytes.constData() + at, std::min(8, int(bytes.size()) - at));
        return frames;
    }
};

// CAN FD: 29-bit identifiers 0x18000010 (host) and 0x18000015 (device), the rate low byte first.
struct FdKind
{
    using Probe = CanfdProbe;
    static constexpr ConnectType kType = kConnectCanfd;
    static constexpr uint32_t kDevice = 0x18000015;

    static QString Prefix() { return QStringLiteral("CANFD"); }
    static QString DeviceIdText() { return QStringLiteral("18000015"); }
    static QString HostText(const QByteArray& bytes) { return "18000010 " + HexOf(bytes); }
    static QString RateFrame(int ms) { return HostText(QByteArray("\x8A", 1) + char(ms) + char(0)); }
    static SimCanProfile Profile(int platform = 17, int baseProto = 1) { return CanFdSensorProfile(platform, baseProto); }
    static CanConnectPara Record() { return CanFdRecord(); }
    static uint32_t ExpectedVersion() { return 0x02030405u; }
    static QStringList StreamStopFrames() { return {RateFrame(0)}; }
    // A reply as the device sends it: one frame, padded with zeros to a CAN FD length.
    static QList<CanBusFrame> ReplyFrames(const QByteArray& bytes)
    {
        CanBusFrame frame = MakeCanFdFrame(kDevice | kCanEffFlag, bytes.constData(), bytes.size());
        frame.len = uint8_t(CanFdPaddedLength(bytes.size()));
        return {frame};
    }
};

template <typename Kind>
QStringList HostPieces(const QByteArray& bytes)
{
    QStringList texts;
    for (int at = 0; at < bytes.size(); at += 8)
        texts << Kind::HostText(bytes.mid(at, 8));
    return texts;
}

// Times (µs on the bus clock) of the frames the link sent.
inline QList<int64_t> HostTimes(const SimulatedCanBus& bus)
{
    QList<int64_t> times;
    for (const BusFrameRecord& record : bus.Frames())
        if (record.sender == 0)
            times << record.timeUs;
    return times;
}

struct Models
{
    SensorCorvus_500_20 six{QStringLiteral("Corvus"), QStringLiteral("500-20")};
    SensorLyra_500_20 eight{QStringLiteral("Lyra"), QStringLiteral("500-20")};
};

// A link running its worker loop (writes take their list or matrix from the loop), its reasons
// collected in the test's thread.
template <typename Probe>
struct LoopedLink
{
    Probe* link = new Probe;
    // Before the loop: reasons the loop delivers while it winds down still find it.
    QStringList errors;
    LoopRig loop{link};

    LoopedLink()
    {
        QObject::connect(link, &Communicate::SensorError, &loop, [this](const QString& text) { errors << text; });
    }
    // Connects, starts the stream as the controller would and waits for its first frames.
    bool StartStreaming()
    {
        if (!loop.Start())
            return false;
        link->SetIsAcquireData(true);
        return LoopRig::Wait([this] { return loop.Data.size() > 36 * 20; }, 10000);
    }
};

template <typename Kind>
struct Rig : CanBusRig
{
    explicit Rig(Sensor* model, const SimCanProfile& profile = Kind::Profile(), const CanConnectPara& record = Kind::Record())
        : CanBusRig(profile, model, record, Kind::kType)
    {
    }
};

// ---- connecting

// The failure texts as the English build shows them, and as the Chinese build does.
inline void ConnectFailuresData(const QString& prefix)
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("fault");  // 0 none, 1 init refused, 2 start refused, 3 silent sensor
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<int>("requests");

    const QString noAdapter = QStringLiteral(" (no simulated CAN adapter with index 3)");
    QTest::newRow("no adapter") << 3 << 0
                                << prefix + ": failed to open the adapter, device_type=42, device_index=3" + noAdapter
                                << prefix + ": 打开设备失败, device_type=42, device_index=3" + noAdapter << 0;
    const QString refused = QStringLiteral(" (simulated CAN adapter 0 refuses its channel settings)");
    QTest::newRow("channel refused") << 0 << 1 << prefix + ": failed to initialise the channel" + refused
                                     << prefix + ": 初始化通道失败" + refused << 0;
    const QString notStarted = QStringLiteral(" (simulated CAN adapter 0 does not start)");
    QTest::newRow("start refused") << 0 << 2 << prefix + ": failed to start CAN" + notStarted
                                   << prefix + ": 启动CAN失败" + notStarted << 0;
    QTest::newRow("silent sensor") << 0 << 3 << prefix + ": Sensor no response, connect failed"
                                   << prefix + ": Sensor no response, connect failed" << 3;
}

template <typename Kind>
void ConnectFailures(Models& models)
{
    QFETCH(int, index);
    QFETCH(int, fault);
    QFETCH(QString, message);
    QFETCH(QString, chinese);
    QFETCH(int, requests);

    CanConnectPara record = Kind::Record();
    record.device_type = 42;
    record.device_index = index;
    Rig<Kind> rig(&models.six, Kind::Profile(), record);
    SimAdapterFaults faults;
    faults.failInit = fault == 1;
    faults.failStart = fault == 2;
    rig.bus.SetAdapterFaults(0, faults);
    if (fault == 3) {
        SimFaults silent;
        silent.silent = true;
        rig.sensor.Device().SetFaults(silent);
    }
    typename Kind::Probe link;
    QSignalSpy errors(&link, &Communicate::SensorError);
    QElapsedTimer real;
    real.start();
    QVERIFY(!link.SensorConnect());
    QVERIFY(real.elapsed() < 5000);  // three attempts of a second or two each, on the bus clock
    QCOMPARE(link.GetErrorMessage(), message);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), message);
    QVERIFY(!link.Open());
    QVERIFY(!rig.bus.AdapterOpen(0));
    QStringList sysInfoRequests;
    for (int i = 0; i < requests; ++i)
        sysInfoRequests << Kind::HostText(Hex("C0FAFAC0"));
    QCOMPARE(rig.HostFrames(), sysInfoRequests);
    QCOMPARE(link.GetPlatformId(), 0);

    QTranslator zh;
    QVERIFY(zh.load(QStringLiteral(":/Language/core_zh.qm")));
    QCoreApplication::installTranslator(&zh);
    QVERIFY(!link.SensorConnect());
    QCoreApplication::removeTranslator(&zh);
    QCOMPARE(link.GetErrorMessage(), chinese);
}

// The link asks for the system information of a device whose reply is scripted; valid replies
// carry platform 0x13, base protocol 1 and the kind's version.
template <typename Kind>
void SysInfoReplyForms(Models& models)
{
    QFETCH(QList<CanBusFrame>, reply);
    QFETCH(bool, valid);

    Rig<Kind> rig(&models.six);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    rig.bus.Detach(&rig.sensor);
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    script.AnswerWith(reply);
    QCOMPARE(link.GetSysInfo(), valid);
    QCOMPARE(link.GetPlatformId(), valid ? 0x13 : 0);
    QCOMPARE(link.GetBaseProto(), valid ? 1 : 0);
    if (valid)
        QCOMPARE(link.GetSensorVersion(), Kind::ExpectedVersion());
    rig.bus.Detach(&script);
    rig.bus.Attach(&rig.sensor);
}

// A sensor still streaming when the link connects (the program was closed without a stop)
// and answering a few milliseconds after a request, so that samples lie ahead of its reply:
// the link stops the stream, empties the adapter and then asks.
inline void ConnectWhileStreamingData()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("baseProto");
    QTest::newRow("36-byte frames") << 17 << 1;
}

template <typename Kind>
void ConnectWhileStreaming(Models& models)
{
    QFETCH(int, platform);
    QFETCH(int, baseProto);

    SimCanProfile profile = Kind::Profile(platform, baseProto);
    profile.device.version = Kind::ExpectedVersion();
    Rig<Kind> rig(&models.six, profile);
    SimFaults late;
    late.replyDelayMs = 5;
    rig.sensor.Device().SetFaults(late);
    rig.sensor.Device().SetStreaming(true, rig.bus.NowUs() / 1000);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), platform);
    QCOMPARE(link.GetBaseProto(), baseProto);
    QCOMPARE(link.GetSensorVersion(), Kind::ExpectedVersion());
    QCOMPARE(rig.HostFrames(), Kind::StreamStopFrames() + QStringList{Kind::HostText(Hex("C0FAFAC0"))});
    QVERIFY(!rig.sensor.Device().IsStreaming());

    // The stream then starts as it would after any connection.
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    QVERIFY(ReadFrames(link, 20).size() >= 20 * 36);
    link.SetIsAcquireData(false);
}

// ---- stream control

// Runs "start, switch, ..." as the controller would and returns whether every step succeeded.
template <typename Probe>
bool RunStreamSteps(Probe& link, const QString& operation)
{
    bool ok = true;
    for (const QString& step : operation.split(", ")) {
        if (step == "start") {
            link.SetIsAcquireData(true);  // as the controller marks it
            ok = link.StartAcquireData() && ok;
        } else if (step == "stop") {
            ok = link.StopAcquireData() && ok;
        } else if (step == "pause") {
            ok = link.PauseSensorData() && ok;
            if (!link.Paused)
                return false;
        } else if (step == "resume") {
            ok = link.RecoverSensorData() && ok;
            if (link.Paused)
                return false;
        } else if (step == "switch") {
            ok = link.SwitchSensorData() && ok;
        } else if (step == "proto") {
            link.BaseProto();
            ok = link.ChangeBaseProto() && ok;
            if (!link.IsBaseProtoPending())
                return false;
        }
    }
    return ok;
}

// ---- zero values and matrix

template <typename Kind>
void ZeroValues(Models& models)
{
    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.loop.Start());
    auto* link = looped.link;
    rig.bus.ClearFrames();

    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.ZeroReads.size() == 1; }, 10000));
    QCOMPARE(looped.loop.ZeroReads.first(), rig.sensor.Device().ZeroValues());
    QCOMPARE(rig.HostFrames(), QStringList{Kind::HostText(Hex("C0A9A9C0"))});

    // A list of the wrong length sends nothing; the right one goes in 8-byte frames 2 ms apart.
    rig.bus.ClearFrames();
    const QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f};
    link->SetZeroData(new QList<float>(zeros.mid(0, 5)));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.ZeroWrites.size() == 1; }, 10000));
    QCOMPARE(looped.loop.ZeroWrites.first(), false);
    QTRY_COMPARE(looped.errors, QStringList{Kind::Prefix() + ": 5 zero values given, the sensor has 6 channels"});
    QCOMPARE(rig.HostFrames(), QStringList());
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.ZeroWrites.size() == 2; }, 10000));
    QCOMPARE(looped.loop.ZeroWrites.last(), true);
    QCOMPARE(rig.HostFrames(), HostPieces<Kind>(models.six.GetWriteZeroParaCommand(zeros)));
    const QList<int64_t> times = HostTimes(rig.bus);
    for (int i = 1; i < times.size(); ++i)
        QCOMPARE(times[i] - times[i - 1], int64_t(2000));
    QCOMPARE(rig.sensor.Device().ZeroValues(), zeros);

    // No reply: null, with the reason.
    SimFaults silent;
    silent.silent = true;
    rig.sensor.Device().SetFaults(silent);
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.ZeroReads.size() == 2; }, 10000));
    QVERIFY(looped.loop.ZeroReadNull.last());
    QTRY_COMPARE(looped.errors.last(), Kind::Prefix() + ": no reply to the zero-value request (id 0x" + Kind::DeviceIdText() + ")");
}

// ---- replies cut short

enum CutReply { kCutZero, kCutMatrix, kCutSysInfo };

// Every cut of a zero-value, matrix-column and system-information reply whose bytes need
// escapes (or, in the system information, hold C0 and DB as they are), and the whole reply.
// The last zero value and the last coefficient are 00 00 00 C0: a reply cut right after that
// escape byte would read as the wrong value.
inline void CutRepliesData()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<QString>("reason");  // a part of the reason a cut reply gets

    const struct {
        const char* name;
        int what;
        QByteArray reply;
    } replies[] = {
        {"zero", kCutZero,
         SimFramedReply(0xB9, {0x00DB0001, 10000000, -1, 0x0000C000, 123456789, qint32(0xC0000000)})},
        {"matrix", kCutMatrix,
         SimFramedReply(0xB7, {1000000, 0x00DB0000, 1000000, 0x00C00000, 1000000, 1000000, 1000000, 1000000,
                                  1000000, 1000000, 1000000, qint32(0xC0000000)}, 0)},
        {"system information", kCutSysInfo, Hex("C0FA1301C0DB0304C0")},
    };
    for (const auto& r : replies) {
        const int n = r.reply.size();
        const int lastEscape = r.what == kCutSysInfo ? -2 : r.reply.lastIndexOf(char(0xDB));
        for (int k = 1; k < n; ++k) {
            QString reason;
            if (r.what == kCutZero)
                reason = k >= 24 ? "the zero-value reply is incomplete" : "the zero-value reply ";
            else if (r.what == kCutMatrix)
                reason = k >= 2 ? "the reply for matrix column 1 is incomplete" : "matrix column 1";
            QTest::addRow("%s, cut after %d of %d bytes%s", r.name, k, n,
                          k == lastEscape + 1 ? " (right after the last escape byte)" : "")
                << r.what << r.reply.left(k) << false << reason;
        }
        QTest::addRow("%s, whole", r.name) << r.what << r.reply << true << QString();
    }
}

// A cut reply is never taken: the read is null (the system information invalid) and the reason
// says what was wrong with it; the whole reply is read.
template <typename Kind>
void CutReplies(Models& models)
{
    QFETCH(int, what);
    QFETCH(QByteArray, reply);
    QFETCH(bool, whole);
    QFETCH(QString, reason);

    Rig<Kind> rig(&models.six);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    rig.bus.Detach(&rig.sensor);
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    // Off the bus before it goes, also when a check fails and returns early.
    const std::unique_ptr<ScriptedCanNode, std::function<void(ScriptedCanNode*)>> attached(
        &script, [&rig](ScriptedCanNode* node) { rig.bus.Detach(node); });
    script.AnswerWith(Kind::ReplyFrames(reply));
    if (what == kCutZero) {
        std::unique_ptr<QList<float>> zeros(link.ReadZeroData());
        QCOMPARE(bool(zeros), whole);
        if (whole)
            QCOMPARE(zeros->last(), -107.3741824f);
        else
            QVERIFY2(link.GetErrorMessage().contains(reason), qPrintable(link.GetErrorMessage()));
    } else if (what == kCutMatrix) {
        // Column 0 answers; a whole reply lets the read go on to column 1, which gets none.
        std::unique_ptr<arma::Mat<float>> matrix(link.ReadCalculateMatrix());
        QVERIFY(!matrix);
        const QString expected = whole ? QStringLiteral("no reply for matrix column 2") : reason;
        QVERIFY2(link.GetErrorMessage().contains(expected), qPrintable(link.GetErrorMessage()));
    } else {
        QCOMPARE(link.GetSysInfo(), whole);
        QCOMPARE(link.GetPlatformId(), whole ? 0x13 : 0);
        if (whole)
            QCOMPARE(link.GetSensorVersion(), 0xC0DB0304u);
    }
}

template <typename Kind>
void MatrixRoundTrip(Models& models)
{
    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.StartStreaming());
    auto* link = looped.link;
    rig.bus.ClearFrames();

    // Written one column a second, the stream stopped around it; read back one column each.
    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QElapsedTimer real;
    real.start();
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.MatrixWrites.size() == 1; }, 10000));
    QVERIFY(real.elapsed() < 5000);
    QCOMPARE(looped.loop.MatrixWrites.first(), true);
    QStringList expected{Kind::RateFrame(0)};
    for (int c = 0; c < 6; ++c) {
        QList<float> column;
        for (int r = 0; r < 12; ++r)
            column << matrix(r, c);
        expected += HostPieces<Kind>(models.six.GetWriteCalculateDataCommand(char(c), column));
    }
    expected << Kind::RateFrame(10);
    QCOMPARE(rig.HostFrames(), expected);
    const QList<int64_t> times = HostTimes(rig.bus);
    QVERIFY(times.last() - times.first() >= 6000000);  // a second for each column to be stored
    const QVector<QVector<float>> rows = rig.sensor.Device().MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE(rows[c][r], matrix(r, c));

    rig.bus.ClearFrames();
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.MatrixReads.size() == 1; }, 10000));
    QVERIFY(arma::approx_equal(looped.loop.MatrixReads.first(), matrix, "absdiff", 1e-6f));
    expected = QStringList{Kind::RateFrame(0)};
    for (int c = 0; c < 6; ++c)
        expected << Kind::HostText(models.six.GetAcquireCalculateDataCommand(char(c)));
    expected << Kind::RateFrame(10);
    QCOMPARE(rig.HostFrames(), expected);
    link->SetIsAcquireData(false);
}

template <typename Kind>
void MatrixReadEightChannels(Models& models)
{
    // Eight channels, six columns: never a column past the matrix.
    SimCanProfile profile = Kind::Profile();
    profile.device.channelCount = 8;
    Rig<Kind> rig(&models.eight, profile);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    std::unique_ptr<arma::Mat<float>> read(link.ReadCalculateMatrix());
    QVERIFY(read);
    QCOMPARE(int(read->n_rows), 12);
    QCOMPARE(int(read->n_cols), 6);
    const QVector<QVector<float>> rows = rig.sensor.Device().MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QVERIFY(std::fabs((*read)(r, c) - rows[c][r]) < 1e-6f);
    QCOMPARE(rig.HostFrames().size(), 6);
}

template <typename Kind>
void MatrixWriteReportsRefusedFrames(Models& models)
{
    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.loop.Start());
    SimAdapterFaults faults;
    faults.refuseTransmitAfter = 1 + 20;  // the request, then 20 frames of the matrix
    rig.bus.SetAdapterFaults(0, faults);
    looped.link->SetCalculateMatrixData(new arma::Mat<float>(TestMatrix()));
    QVERIFY(looped.link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.MatrixWrites.size() == 1; }, 10000));
    QCOMPARE(looped.loop.MatrixWrites.first(), false);
    QTRY_COMPARE(looped.errors.size(), 1);
    QVERIFY2(looped.errors.first().startsWith(Kind::Prefix() + ": matrix columns 3, 4, 5, 6 were not sent completely"),
             qPrintable(looped.errors.first()));
}

// A matrix the sensor cannot take, or one column of it: refused before anything goes on the
// bus, not even the stream's stop, with the column and value named; the device keeps its own.
inline void MatrixWriteRefusedData()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("why");

    const QString tail = QStringLiteral("; nothing was sent");
    QTest::newRow("NaN") << 12 << std::numeric_limits<float>::quiet_NaN()
                         << "matrix column 4 cannot be written: row 5 holds nan" + tail;
    QTest::newRow("infinite") << 12 << std::numeric_limits<float>::infinity()
                              << "matrix column 4 cannot be written: row 5 holds inf" + tail;
    QTest::newRow("out of range") << 12 << 1e4f << "matrix column 4 cannot be written: row 5 holds 10000" + tail;
    QTest::newRow("6 x 6") << 6 << 0.5f << "matrix column 1 cannot be written: the sensor takes no column of 6 values" + tail;
}

template <typename Kind>
void MatrixWriteRefused(Models& models)
{
    QFETCH(int, rows);
    QFETCH(float, value);
    QFETCH(QString, why);

    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.StartStreaming());
    auto* link = looped.link;
    rig.bus.ClearFrames();
    const QVector<QVector<float>> stored = rig.sensor.Device().MatrixRows();

    arma::Mat<float> matrix(arma::uword(rows), 6);
    matrix.fill(0.5f);
    matrix(4, 3) = value;
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(LoopRig::Wait([&] { return looped.loop.MatrixWrites.size() == 1; }, 10000));
    QCOMPARE(looped.loop.MatrixWrites.first(), false);
    QTRY_COMPARE(looped.errors, QStringList{Kind::Prefix() + ": " + why});
    QCOMPARE(rig.HostFrames(), QStringList());
    QCOMPARE(rig.sensor.Device().MatrixRows(), stored);
    link->SetIsAcquireData(false);
}

// ---- raw commands

// What a raw command answered lateMs after it (-1: not at all) is told, after "<prefix>: ".
inline QString UnansweredText(int lateMs, const QString& idText)
{
    if (lateMs < 0)
        return "no answer to the raw command within " + WaitSeconds(CanLink::kLateReplyWindowMs) + " s (id 0x" +
               idText + ")";
    return "the answer to the raw command came after " + QString::number(lateMs / 1000.0) +
           " s, later than the 1 s it is waited for, and was dropped (id 0x" + idText + ")";
}

template <typename Kind>
void RawCommand(Models& models)
{
    // A register read of 9 bytes (the address C0 escaped): frames of 8 and 1 bytes, 2 ms after
    // each; the answer is what the sensor sends back.
    Rig<Kind> rig(&models.six);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    QByteArray cmd = Hex("C0FEDBDC0004003AC0");
    QCOMPARE(cmd.size(), 9);
    char answer[128] = {};
    QVERIFY(link.ReqCmd(cmd.data(), cmd.size(), answer));
    QCOMPARE(QByteArray(answer, 5), Hex("FEC0C1C2C3"));
    QCOMPARE(rig.HostFrames(), (QStringList{Kind::HostText(Hex("C0FEDBDC0004003A")), Kind::HostText(Hex("C0"))}));
    const QList<int64_t> times = HostTimes(rig.bus);
    QCOMPARE(times[1] - times[0], int64_t(2000));

    SimFaults silent;
    silent.silent = true;
    rig.sensor.Device().SetFaults(silent);
    QVERIFY(!link.ReqCmd(cmd.data(), cmd.size(), answer));
    QCOMPARE(link.GetErrorMessage(), Kind::Prefix() + ": " + UnansweredText(-1, Kind::DeviceIdText()));
}

// Through the worker loop and the command mailbox: the page learns how long the answer is,
// so a short register reply is not read on into the rest of the answer buffer.
template <typename Kind>
void RawCommandAnswerLength(Models& models)
{
    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.loop.Start());
    SystemConfig* config = SystemConfig::GetInstance();
    std::memset(config->CmdAnswer, 0x5A, sizeof config->CmdAnswer);
    const QByteArray cmd = Hex("C0FEDBDC0004003AC0");
    QVERIFY(config->PostCmd(cmd.constData(), cmd.size()));
    QVERIFY(looped.link->AddSensorWorkMode(kTaskReqCmd));
    QVERIFY(LoopRig::Wait([&] { return config->CmdState.load() == SystemConfig::kMailboxIdle; }, 10000));
    QCOMPARE(config->CmdAnswerLength, 5);
    QCOMPARE(QByteArray(config->CmdAnswer, 5), Hex("FEC0C1C2C3"));
}

// ---- late register replies

// The device holds 0A in register 476 and 05 in register 399; the page reads 476, then 399,
// one byte each, the second as soon as the first has ended. The device answers each read
// after the time its row gives (-1: never), the reply to 399 queued behind a late one to 476.
inline void LateRegisterReplyData()
{
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("secondMs");

    QTest::newRow("476 answered 2.5 s late, 399 never") << 2500 << -1;
    QTest::newRow("476 answered 1.2 s late, 399 never") << 1200 << -1;
    QTest::newRow("476 answered 1.2 s late, 399 in 0.6 s") << 1200 << 600;
    QTest::newRow("476 never, 399 in 0.6 s") << -1 << 600;
    QTest::newRow("476 in 0.9 s, 399 in 0.6 s") << 900 << 600;
}

// Sets the device to answer register 476 after firstMs and register 399 after secondMs (each
// -1: never); the sensor's other replies are then late by secondMs too.
inline void AnswerRegistersAfter(SimulatedSensor& device, int firstMs, int secondMs)
{
    device.RegisterFile().Write(476, QByteArray(1, char(0x0A)));
    device.RegisterFile().Write(399, QByteArray(1, char(0x05)));
    SimFaults faults;
    faults.replyDelayMs = std::max(0, secondMs);
    if (firstMs < 0) {
        faults.silentRegister = 476;
    } else {
        faults.lateRegister = 476;
        faults.lateRegisterMs = firstMs - faults.replyDelayMs;
    }
    if (secondMs < 0)
        faults.silentRegister = 399;
    device.SetFaults(faults);
}

// A reply that comes after the link gave up on its read is never taken for the next read's:
// the link holds its channel for what the page gives it and drops what comes, and the next read gets
// its own reply or none.
template <typename Kind>
void LateRegisterReply(Models& models)
{
    QFETCH(int, firstMs);
    QFETCH(int, secondMs);

    Rig<Kind> rig(&models.six);
    typename Kind::Probe link;
    QVERIFY(link.SensorConnect());
    AnswerRegistersAfter(rig.sensor.Device(), firstMs, secondMs);
    rig.bus.ClearFrames();

    QByteArray first = RegisterReadCommand(476, 1);
    QByteArray second = RegisterReadCommand(399, 1);
    char answer[128] = {};
    const bool firstOk = link.ReqCmd(first.data(), first.size(), answer);
    const QByteArray firstAnswer(answer, firstOk ? 2 : 0);
    const QString firstReason = link.GetErrorMessage();
    std::memset(answer, 0, sizeof answer);
    const int64_t secondStart = rig.bus.NowUs();
    const bool secondOk = link.ReqCmd(second.data(), second.size(), answer);
    const int64_t secondUs = rig.bus.NowUs() - secondStart;
    const QByteArray secondAnswer(answer, secondOk ? 2 : 0);
    const QList<int64_t> times = HostTimes(rig.bus);
    qInfo("%s: 476 %s [%s]; 399 %s [%s] after %.0f ms; reads %.0f ms apart", qPrintable(Kind::Prefix()),
          firstOk ? "taken" : "refused", firstAnswer.toHex(' ').constData(), secondOk ? "taken" : "refused",
          secondAnswer.toHex(' ').constData(), secondUs / 1000.0,
          times.size() == 2 ? (times[1] - times[0]) / 1000.0 : -1.0);

    QCOMPARE(rig.HostFrames(), (QStringList{Kind::HostText(first), Kind::HostText(second)}));
    const bool firstInTime = firstMs >= 0 && firstMs <= CanLink::kRawReplyWaitMs;
    QCOMPARE(firstOk, firstInTime);
    if (firstInTime) {
        QCOMPARE(firstAnswer, Hex("FE0A"));
        QVERIFY(times[1] - times[0] < 2000000);  // not held for the window
    } else {
        QCOMPARE(firstReason, Kind::Prefix() + ": " + UnansweredText(firstMs, Kind::DeviceIdText()));
        // The channel is kept for the window, not a poll longer.
        QVERIFY2(times[1] - times[0] >= CanLink::kLateReplyWindowMs * 1000 && times[1] - times[0] < (CanLink::kLateReplyWindowMs + 300) * 1000,
                 qPrintable(QString::number(times[1] - times[0])));
    }
    QCOMPARE(secondOk, secondMs >= 0);
    if (secondOk)
        QCOMPARE(secondAnswer, Hex("FE05"));
}

// Through the worker loop and the command mailbox, each reply judged as the page judges it.
template <typename Kind>
void LateRegisterReplyThroughTheLoop(Models& models)
{
    QFETCH(int, firstMs);
    QFETCH(int, secondMs);

    Rig<Kind> rig(&models.six);
    LoopedLink<typename Kind::Probe> looped;
    QVERIFY(looped.loop.Start());
    AnswerRegistersAfter(rig.sensor.Device(), firstMs, secondMs);
    SystemConfig* config = SystemConfig::GetInstance();
    QList<MailboxResult> results;
    for (const QByteArray& cmd : {RegisterReadCommand(476, 1), RegisterReadCommand(399, 1)}) {
        std::memset(config->CmdAnswer, 0, sizeof config->CmdAnswer);
        QVERIFY(config->PostCmd(cmd.constData(), cmd.size()));
        QVERIFY(looped.link->AddSensorWorkMode(kTaskReqCmd));
        QVERIFY(LoopRig::Wait([&] { return config->CmdState.load() <= SystemConfig::kMailboxIdle; }, 10000));
        MailboxRequest request;
        request.command = cmd;
        request.replyByte = kRegisterReplyByte;
        request.replyLength = 2;
        results << JudgeMailboxReply(request, config->CmdState.load(), config->CmdAnswer, config->CmdAnswerLength);
    }
    qInfo("%s: 476 %s [%s]; 399 %s [%s]", qPrintable(Kind::Prefix()), results[0].Ok() ? "Ok" : "refused",
          results[0].reply.toHex(' ').constData(), results[1].Ok() ? "Ok" : "refused",
          results[1].reply.toHex(' ').constData());
    const bool firstInTime = firstMs >= 0 && firstMs <= CanLink::kRawReplyWaitMs;
    QCOMPARE(int(results[0].outcome), int(firstInTime ? MailboxOutcome::Ok : MailboxOutcome::LinkFailed));
    QCOMPARE(results[0].reply, firstInTime ? Hex("FE0A") : QByteArray());
    QCOMPARE(int(results[1].outcome), int(secondMs >= 0 ? MailboxOutcome::Ok : MailboxOutcome::LinkFailed));
    QCOMPARE(results[1].reply, secondMs >= 0 ? Hex("FE05") : QByteArray());
}

}  // namespace can_scenarios
