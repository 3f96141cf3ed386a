// The CAN link against the simulated bus and CAN sensor: connecting on classic and CAN FD
// adapters, every failure with its reason, the system-information reply forms, and every
// sensor command with the exact frames it puts on the bus. The bus clock makes the links'
// long waits (300 ms at connect, 1 s per matrix column) cost no real time.

#include "CanLinkScenarios.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <map>

using namespace can_scenarios;

namespace {

// Cuts the bytes into classic frames of at most 8 bytes, in order, all on the one identifier. Nine
// bytes give a frame of 8 and a frame of 1; no bytes give an empty list, not an empty frame.
QList<CanBusFrame> Pieces(uint32_t id, const QByteArray& bytes)
{
    QList<CanBusFrame> frames;
    for (int at = 0; at < bytes.size(); at += 8)
        frames << MakeCanFrame(id, bytes.constData() + at, std::min(8, bytes.size() - at));
    return frames;
}

// A node that keeps sending frames without data on one identifier, every 5 ms for a minute:
// remote frames (asking for 8 bytes) and data frames of length 0 in turn.
class EmptyFrameChatter : public SimulatedCanNode
{
public:
    // The minute does not start here but at the bus's first Pump or NextEventUs call, so the node
    // can be built and attached at whatever time the bus clock shows.
    explicit EmptyFrameChatter(uint32_t id) : Id(id) {}
    void OnFrame(const CanBusFrame&, int64_t) override {}
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Begin(nowUs);
        // Catches up when the clock has moved by more than one period: a jump of 20 ms puts out
        // every frame that fell due, not just one. Sent runs on between calls, so the alternation
        // holds across them; the first frame (Sent 0) is a remote frame, the second an empty data
        // frame.
        for (; Next <= nowUs && Next < End; Next += 5000, ++Sent) {
            const char none[8] = {};
            out.push_back(Sent % 2 ? MakeCanFrame(Id, none, 0) : MakeCanFrame(Id | kCanRtrFlag, none, 8));
        }
    }
    int64_t NextEventUs(int64_t nowUs) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Begin(nowUs);
        // The time given is never before nowUs, even for a frame that is overdue, and -1 means
        // that nothing more will come once the minute is over.
        return Next < End ? std::max(nowUs, Next) : -1;
    }

private:
    // Called with Mutex held, and before Next or End is looked at: until then Next is -1 and End
    // is 0, which would pass for a frame already due. Later calls change nothing, as Next never
    // becomes negative again.
    void Begin(int64_t nowUs)
    {
        if (Next < 0) {
            Next = nowUs;
            End = nowUs + 60000000;
        }
    }
    const uint32_t Id;
    std::mutex Mutex;
    int64_t Next = -1;
    int64_t End = 0;
    int Sent = 0;
};

// A node that sends each of its frames at the bus time it is given.
class TimedCanNode : public SimulatedCanNode
{
public:
    // The time is absolute on the bus clock, in microseconds, so callers add their offset to
    // NowUs(). Frames given the same time go out in the order they were added, which the multimap
    // keeps for equal keys.
    void At(int64_t us, const CanBusFrame& frame)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Due.emplace(us, frame);
    }
    void OnFrame(const CanBusFrame&, int64_t) override {}
    void Pump(int64_t nowUs, std::vector<CanBusFrame>& out) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        // Each frame is erased as it is sent, so it goes out once. One whose time has already
        // passed is not lost but leaves with the next Pump.
        while (!Due.empty() && Due.begin()->first <= nowUs) {
            out.push_back(Due.begin()->second);
            Due.erase(Due.begin());
        }
    }
    int64_t NextEventUs(int64_t nowUs) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Due.empty() ? -1 : std::max(nowUs, Due.begin()->first);
    }

private:
    std::mutex Mutex;
    std::multimap<int64_t, CanBusFrame> Due;
};

}  // namespace

// QtTest runs each slot by itself, once for every row of the _data slot of the same name. The bus
// tests set up their own rig and link, so identifiers, faults and recorded frames do not carry
// over from one to the next; the process-wide SystemConfig does, which is why init() sets it
// again.
class TestCanLink : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row. streamControl sets other intervals (0, 2 or 255
    // ms) in the shared configuration, and without this the next test would start its stream with
    // them.
    void init() { SystemConfig::GetInstance()->SetOutMs(10); }

    void connectOnAdapterKinds_data();
    void connectOnAdapterKinds();
    void connectIdentifiers();
    void connectFailures_data();
    void connectFailures();
    void connectWhileStreaming_data();
    void connectWhileStreaming();
    void replyAmidEmptyFrames_data();
    void replyAmidEmptyFrames();
    void sysInfoReplyForms_data();
    void sysInfoReplyForms();
    void baudRateSetter();
    void streamControl_data();
    void streamControl();
    void zeroValues();
    void zeroValuesOnP19();
    void matrixRoundTrip();
    void matrixReadEightChannels();
    void matrixWriteReportsRefusedFrames();
    void matrixWriteRefused_data();
    void matrixWriteRefused();
    void bias_data();
    void bias();
    void rawCommand();
    void rawCommandAnswerLength();
    void lateRegisterReply_data();
    void lateRegisterReply();
    void lateRegisterReplyThroughTheLoop_data();
    void lateRegisterReplyThroughTheLoop();
    void cutReplies_data();
    void cutReplies();
    void rawCommandWhileStreaming();
    void drainBounded();
    void replyWaitIsItsBudget_data();
    void replyWaitIsItsBudget();
    void silenceReported();

private:
    Models M;
};

void TestCanLink::connectOnAdapterKinds_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("classic 1 Mbit/s") << 4 << 1000000
                                      << QStringList{"open type 4", "init ch0 can filter 1 mode 0 timing 00 14", "start ch0"};
    // Only the timing falls back: the link still reports 800000 as its rate, since the test
    // compares GetBaudRate() with the baud column in this row too.
    QTest::newRow("classic 800 kbit/s: the 500 kbit/s timing") << 4 << 800000
                                      << QStringList{"open type 4", "init ch0 can filter 1 mode 0 timing 00 1c", "start ch0"};
    QTest::newRow("classic 5 kbit/s") << 3 << 5000
                                      << QStringList{"open type 3", "init ch0 can filter 1 mode 0 timing 63 1c", "start ch0"};
    QTest::newRow("type 37 is classic") << 37 << 250000
                                        << QStringList{"open type 37", "init ch0 can filter 1 mode 0 timing 01 1c", "start ch0"};
    // On this adapter the bit rates, the termination and the filter are set on the initialised
    // channel before it is started, so the start comes last. The list is compared in order, and a
    // start moved forward fails the row.
    QTest::newRow("CAN FD adapter, rate unchanged")
        << 42 << 800000
        << QStringList{"open type 42", "value 0/initenal_resistance=1", "init ch0 fd filter 1 mode 0 timing 00 00",
                       "abit 800000 ch0", "dbit 5000000 ch0", "termination 1 ch0", "clear filter ch0", "ack filter ch0",
                       "start ch0"};
}

void TestCanLink::connectOnAdapterKinds()
{
    QFETCH(int, deviceType);
    QFETCH(int, baud);
    QFETCH(QStringList, calls);

    // The platform is 19 with a further bit set, 0x13 | 0x40 = 0x53, and must come back from
    // GetPlatformId() with that bit still in place. The four bytes of the version differ from one
    // another, so a swapped byte order would show.
    SimCanProfile profile = CanSensorProfile(19 | 0x40, 0);
    profile.device.version = 0x0A0B0C0D;
    CanBusRig rig(profile, &M.six, CanRecord(deviceType, 0, unsigned(baud)));
    CanProbe link;
    const int64_t before = rig.bus.NowUs();
    // Two clocks are read: the bus clock must show the full waits of the connection, while real
    // time stays far below them on an ordinary machine, with 5 s as a generous limit.
    QElapsedTimer real;
    real.start();
    QVERIFY(link.SensorConnect());
    QVERIFY(rig.bus.NowUs() - before >= 450000);  // 300 ms settle + 150 ms after the request
    QVERIFY(real.elapsed() < 5000);
    QCOMPARE(link.Type(), deviceType);
    QCOMPARE(link.GetBaudRate(), unsigned(baud));
    QCOMPARE(link.GetPlatformId(), 19 | 0x40);
    QCOMPARE(link.GetBaseProto(), 0);
    QCOMPARE(link.GetSensorVersion(), 0x0A0B0C0Du);
    QStringList seen = rig.bus.AdapterCalls(0);
    // How often the connection clears the buffers is left open; the order of the other calls is
    // what counts.
    seen.removeAll("clear");
    QCOMPARE(seen, calls);
    QCOMPARE(rig.HostFrames(), QStringList{"010 C0 FA FA C0"});

    QVERIFY(link.SensorDisconnect());
    QVERIFY(!rig.bus.AdapterOpen(0));
    QCOMPARE(rig.bus.AdapterCalls(0).mid(rig.bus.AdapterCalls(0).size() - 2), (QStringList{"reset ch0", "close"}));
}

void TestCanLink::connectIdentifiers()
{
    // Identifiers keep their low 11 bits; a device identifier of 0 means the default 0x015.
    CanConnectPara record = CanRecord(4);
    // 0x810 has bit 11 set, one above the 11 bits of a standard identifier; 0x810 & 0x7FF leaves
    // 0x010, which the host frame must carry.
    record.host_id = 0x810;
    record.device_id = 0;
    CanBusRig rig(CanSensorProfile(17, 1), &M.six, record);
    CanProbe link;
    // The extra response identifier must change neither the host nor the device identifier checked
    // below.
    link.SetP56ExtraResponseId(0x7FF);
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.Host(), 0x010u);
    QCOMPARE(link.Device(), 0x015u);
    QCOMPARE(rig.HostFrames(), QStringList{"010 C0 FA FA C0"});
}

void TestCanLink::connectWhileStreaming_data()
{
    // Has to come first: it adds the columns, and the rows below fill them with their two
    // integers.
    ConnectWhileStreamingData();
    QTest::newRow("P19, CrcFrame12") << 19 << 0;
    QTest::newRow("three frames of floats") << 17 << 0;
}

void TestCanLink::connectWhileStreaming()
{
    // The scenario is a template over the kind of link, and moc cannot make a slot of a template,
    // so each kind needs a plain slot that calls it. A change to the steps belongs in the template
    // and reaches every kind that uses it.
    ConnectWhileStreaming<ClassicKind>(M);
}

void TestCanLink::connectFailures_data()
{
    ConnectFailuresData("CAN");
}

void TestCanLink::connectFailures()
{
    ConnectFailures<ClassicKind>(M);
}

void TestCanLink::replyAmidEmptyFrames_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("sensor answers") << false;
    QTest::newRow("sensor silent") << true;
}

void TestCanLink::replyAmidEmptyFrames()
{
    // Frames without data on the sensor's identifier never end a reply by a pause: the
    // assembly still ends in bounded time, with the reply when one came and the reason when
    // none did.
    QFETCH(bool, silent);
    CanBusRig rig(CanSensorProfile(17, 1), &M.six, CanRecord(4));
    if (silent) {
        SimFaults faults;
        faults.silent = true;
        rig.sensor.Device().SetFaults(faults);
    }
    EmptyFrameChatter chatter(0x015);
    rig.bus.Attach(&chatter);
    CanProbe link;
    const int64_t before = rig.bus.NowUs();
    QCOMPARE(link.SensorConnect(), !silent);
    const int64_t spent = rig.bus.NowUs() - before;
    rig.bus.Detach(&chatter);
    // The frames before the first request are taken for a stream and told to stop; then three
    // requests of a bounded assembly (twice its second) each, 300 ms apart.
    const int64_t quieting = int64_t(CanLink::kQuietPasses) * CanLink::kQuietGapMs * 1000;
    // The three requests come to 3 * 2.45 s = 7.35 s, and with the first 300 ms to 7.65 s, plus
    // the quieting passes. The chatter lasts a minute, so a reply wait that ended only when the
    // frames stopped would go far past this.
    QVERIFY2(spent <= 300000 + quieting + 3 * (150000 + 2 * 1000000 + 300000), qPrintable(QString::number(spent)));
    if (silent) {
        QCOMPARE(link.GetErrorMessage(), QString("CAN: Sensor no response, connect failed"));
    } else {
        QCOMPARE(link.GetPlatformId(), 17);
        QCOMPARE(link.GetSensorVersion(), 0x01020304u);
    }
}

void TestCanLink::sysInfoReplyForms_data()
{
    QTest::addColumn<QList<CanBusFrame>>("reply");
    QTest::addColumn<bool>("valid");

    // Nine bytes, one more than a classic frame holds, so the link has to join at least two frames
    // in every form below.
    const QByteArray info = Hex("C0FA1301010203 04C0");
    QTest::newRow("8 + 1") << Pieces(0x015, info) << true;
    QTest::newRow("padded with zeros") << Pieces(0x015, info + QByteArray(7, '\0')) << true;
    QTest::newRow("stray bytes before") << Pieces(0x015, Hex("0102") + info) << true;
    QTest::newRow("on the host id") << Pieces(0x010, info) << true;
    // Differs from the padded form only in that the byte after the closing C0 is not zero: zeros
    // there pass as padding, anything else makes the reply invalid.
    QTest::newRow("followed by a byte") << Pieces(0x015, info + Hex("05")) << false;
    QTest::newRow("other id") << Pieces(0x123, info) << false;
    // The number stays 0x015, but with the extended flag it is another identifier on the bus, so
    // the frames must not be taken for the sensor's.
    QList<CanBusFrame> extended = Pieces(0x015, info);
    for (CanBusFrame& f : extended)
        f.id |= kCanEffFlag;
    QTest::newRow("extended frames") << extended << false;
    QList<CanBusFrame> late = Pieces(0x015, info);
    late.insert(1, MakeCanFrame(0x123, "\x01", 1));  // ends the reply after its first frame
    QTest::newRow("foreign frame inside") << late << false;
    QList<CanBusFrame> remote = Pieces(0x015, info);
    const char asked[8] = {};
    // Unlike the foreign frame above, this one does not end the reply. Were its length of 8
    // believed, eight zeros would land between the two pieces and spoil it.
    remote.insert(1, MakeCanFrame(0x015 | kCanRtrFlag, asked, 8));  // asks for 8 bytes, carries none
    QTest::newRow("remote frame inside") << remote << true;
}

void TestCanLink::sysInfoReplyForms()
{
    SysInfoReplyForms<ClassicKind>(M);
}

void TestCanLink::baudRateSetter()
{
    CanProbe link;
    link.SetBaudRate(250000);
    QCOMPARE(link.GetBaudRate(), 250000u);
    // The message is required, not just silenced: QtTest fails the test if it does not appear. The
    // setter turns down 800000 although a connection record may carry it, as the adapter rows
    // show, and the earlier rate stays.
    QTest::ignoreMessage(QtDebugMsg, "CanCommunicate::SetBaudRate: unsupported baud rate 800000");
    link.SetBaudRate(800000);
    QCOMPARE(link.GetBaudRate(), 250000u);
}

void TestCanLink::streamControl_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("outMs");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("frames");

    QTest::newRow("P19 start") << 19 << 10 << "start" << true << QStringList{"010 C0 20 20 C0"};
    QTest::newRow("P19 switched start") << 19 << 10 << "switch, start" << true << QStringList{"010 C0 23 23 C0"};
    QTest::newRow("P19 stop") << 19 << 10 << "start, stop" << true << QStringList{"010 C0 20 20 C0", "010 C0 21 21 C0"};
    // For this family neither step puts a frame on the bus, unlike the pause of platform 17 below,
    // which stops the stream and starts it again.
    QTest::newRow("P19 pause, resume") << 19 << 10 << "pause, resume" << true << QStringList();
    QTest::newRow("P19 switch while streaming") << 19 << 10 << "start, switch" << true
                                                << QStringList{"010 C0 20 20 C0", "010 C0 21 21 C0", "010 C0 23 23 C0"};
    // On classic CAN the interval goes out with its high byte first, so 10 ms is 00 0A.
    QTest::newRow("start at 10 ms") << 17 << 10 << "start" << true << QStringList{"010 8A 00 0A"};
    // An interval of 0 is raised to 1, because 8A 00 00 is the stop command and the stream would
    // never start.
    QTest::newRow("start at 0 ms") << 17 << 0 << "start" << true << QStringList{"010 8A 00 01"};
    QTest::newRow("start at 255 ms") << 17 << 255 << "start" << true << QStringList{"010 8A 00 FF"};
    QTest::newRow("stop") << 17 << 10 << "stop" << true << QStringList{"010 8A 00 00"};
    QTest::newRow("pause, resume") << 17 << 2 << "pause, resume" << true << QStringList{"010 8A 00 00", "010 8A 00 02"};
    QTest::newRow("switch") << 17 << 10 << "switch" << true << QStringList{"010 C0 CF CF C0"};
    // The switch is sent only while the stream is stopped: stop, switch, then start again at the
    // same 10 ms. Without a running stream, as in the row above, the switch command goes alone.
    QTest::newRow("switch while streaming") << 17 << 10 << "start, switch" << true
                                            << QStringList{"010 8A 00 0A", "010 8A 00 00", "010 C0 CF CF C0", "010 8A 00 0A"};
    QTest::newRow("base protocol change") << 17 << 10 << "proto" << true << QStringList();
}

void TestCanLink::streamControl()
{
    QFETCH(int, platform);
    QFETCH(int, outMs);
    QFETCH(QString, operation);
    QFETCH(bool, result);
    QFETCH(QStringList, frames);

    SystemConfig::GetInstance()->SetOutMs(outMs);
    CanBusRig rig(CanSensorProfile(platform, platform == 19 ? 0 : 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    // Drops the frames of the connection, so that the comparison sees only what the steps
    // themselves send.
    rig.bus.ClearFrames();
    const bool ok = RunStreamSteps(link, operation);
    QCOMPARE(ok, result);
    QCOMPARE(rig.HostFrames(), frames);
}

void TestCanLink::zeroValues()
{
    ZeroValues<ClassicKind>(M);
}

void TestCanLink::zeroValuesOnP19()
{
    // Zero values and the matrix are not kept by this family: nothing is sent.
    CanBusRig rig(CanSensorProfile(19, 0), &M.six, CanRecord(4));
    LoopedLink<CanProbe> looped;
    QVERIFY(looped.loop.Start());
    CanProbe* link = looped.link;
    rig.bus.ClearFrames();
    link->SetZeroData(new QList<float>{1, 2, 3});
    link->SetCalculateMatrixData(new arma::Mat<float>(TestMatrix()));
    for (SensorWorkTask task : {kTaskReadZeroData, kTaskWriteZeroData, kTaskReadCalculateMatrix, kTaskWriteCalculateMatrix})
        QVERIFY(link->AddSensorWorkMode(task));
    // The matrix write is queued last, so its result is taken as the sign that the three tasks
    // before it are done and their results can be read.
    QVERIFY(LoopRig::Wait([&] { return looped.loop.MatrixWrites.size() == 1; }, 10000));
    // Reads answer with nothing, a null list and an empty matrix, while writes report success
    // although no frame went out. A caller cannot tell from the result that nothing was stored.
    QCOMPARE(looped.loop.ZeroReadNull, QList<bool>{true});
    QCOMPARE(looped.loop.ZeroWrites, QList<bool>{true});
    QCOMPARE(looped.loop.MatrixReads.first().n_elem, arma::uword(0));
    QCOMPARE(looped.loop.MatrixWrites, QList<bool>{true});
    QCOMPARE(rig.HostFrames(), QStringList());
}

void TestCanLink::matrixRoundTrip()
{
    MatrixRoundTrip<ClassicKind>(M);
}

void TestCanLink::matrixReadEightChannels()
{
    MatrixReadEightChannels<ClassicKind>(M);
}

void TestCanLink::matrixWriteReportsRefusedFrames()
{
    MatrixWriteReportsRefusedFrames<ClassicKind>(M);
}

void TestCanLink::matrixWriteRefused_data()
{
    MatrixWriteRefusedData();
}

void TestCanLink::matrixWriteRefused()
{
    MatrixWriteRefused<ClassicKind>(M);
}

void TestCanLink::bias_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<QByteArray>("answer");  // empty: the simulated sensor answers
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("frames");

    QTest::newRow("P19") << 19 << QByteArray() << true << QStringList{"010 C0 22 22 C0"};
    QTest::newRow("confirmed") << 17 << QByteArray() << true << QStringList{"010 C0 F9 F9 C0"};
    // The first three bytes, 04 01 00, decide; what follows them is ignored. In the next row the
    // third byte is 01 and the bias counts as refused, and in the last it is absent, which is also
    // no confirmation.
    QTest::newRow("confirmed, more bytes") << 17 << Hex("040100AABB") << true << QStringList{"010 C0 F9 F9 C0"};
    QTest::newRow("refused") << 17 << Hex("040101") << false << QStringList{"010 C0 F9 F9 C0"};
    QTest::newRow("too short") << 17 << Hex("0401") << false << QStringList{"010 C0 F9 F9 C0"};
}

void TestCanLink::bias()
{
    QFETCH(int, platform);
    QFETCH(QByteArray, answer);
    QFETCH(bool, result);
    QFETCH(QStringList, frames);

    CanBusRig rig(CanSensorProfile(platform, 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    ScriptedCanNode script;
    if (!answer.isEmpty()) {
        // The simulated sensor is needed for the connection and is swapped only afterwards, so
        // that the scripted bytes are the one answer to the bias command.
        rig.bus.Detach(&rig.sensor);
        rig.bus.Attach(&script);
        script.AnswerWith(Pieces(0x015, answer));
    }
    QCOMPARE(link.SetBias(), result);
    // Holds for the refused rows too: a failed bias must not leave the link paused.
    QVERIFY(!link.Paused);
    QCOMPARE(rig.HostFrames(), frames);
    if (answer.isEmpty())
        QCOMPARE(rig.sensor.Device().BiasCount(), 1);
    else
        rig.bus.Detach(&script);
    // The expected text stops after 04 01, the bytes that both failing answers share, so one check
    // covers the three-byte and the two-byte reply.
    if (!result)
        QVERIFY(link.GetErrorMessage().startsWith("CAN: the sensor did not confirm the bias (reply 04 01"));
    rig.bus.Detach(&script);
    // The sensor is off the bus after a scripted row and still on it after the others. Detaching
    // before attaching leaves it there once in either case.
    rig.bus.Detach(&rig.sensor);
    rig.bus.Attach(&rig.sensor);
}

void TestCanLink::rawCommand()
{
    RawCommand<ClassicKind>(M);
}

void TestCanLink::cutReplies_data()
{
    CutRepliesData();
}

void TestCanLink::cutReplies()
{
    CutReplies<ClassicKind>(M);
}

void TestCanLink::rawCommandAnswerLength()
{
    RawCommandAnswerLength<ClassicKind>(M);
}

void TestCanLink::lateRegisterReply_data()
{
    LateRegisterReplyData();
}

void TestCanLink::lateRegisterReply()
{
    LateRegisterReply<ClassicKind>(M);
}

void TestCanLink::lateRegisterReplyThroughTheLoop_data()
{
    LateRegisterReplyData();
}

void TestCanLink::lateRegisterReplyThroughTheLoop()
{
    LateRegisterReplyThroughTheLoop<ClassicKind>(M);
}

void TestCanLink::rawCommandWhileStreaming()
{
    // The stream shares the reply identifier: it is stopped around the command, so the answer
    // holds the reply alone, and it runs again afterwards.
    CanBusRig rig(CanSensorProfile(19, 0), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    // A read with data in it shows that the stream is really running before the command is sent;
    // otherwise the test would pass without any stream to stop.
    QVERIFY(!link.ReadSensorData().isEmpty());
    rig.bus.ClearFrames();
    QByteArray cmd = Hex("C0FE1000040 0EAC0");
    char answer[128] = {};
    QVERIFY(link.ReqCmd(cmd.data(), cmd.size(), answer));
    // The reply fills five bytes and the buffer was zeroed, so a stream byte that slipped in
    // behind it would show among the 59 zeros.
    QCOMPARE(QByteArray(answer, 64), Hex("FE10111213") + QByteArray(59, '\0'));  // no stream byte after it
    QCOMPARE(rig.HostFrames(), (QStringList{"010 C0 21 21 C0", "010 C0 FE 10 00 04 00 EA C0", "010 C0 20 20 C0"}));
    QVERIFY(rig.sensor.Device().IsStreaming());
    QVERIFY(!link.ReadSensorData().isEmpty());
}

void TestCanLink::drainBounded()
{
    // A device that never stops streaming (for two minutes) holds neither a drain nor a stop.
    SimCanProfile profile = CanSensorProfile(19, 0);
    // Enough frames to outlast the drain and the stop, so that neither can end just because the
    // stream ran out.
    profile.device.framesPerStart = 120000;
    CanBusRig rig(profile, &M.six, CanRecord(4));
    SimFaults stubborn;
    stubborn.ignoreStops = -1;
    rig.sensor.Device().SetFaults(stubborn);
    CanProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());

    int64_t before = rig.bus.NowUs();
    link.DrainCanRxBuffer(150);
    // The limit is twice the 150 ms asked for, plus 10 ms. A drain that waited for a quiet bus
    // would run on for as long as the device streams.
    QVERIFY2(rig.bus.NowUs() - before <= 310000, qPrintable(QString::number(rig.bus.NowUs() - before)));

    before = rig.bus.NowUs();
    QVERIFY(link.StopAcquireData());
    const int64_t spent = rig.bus.NowUs() - before;
    // Fifty stop commands at 130 ms each allow 6.5 s of bus time. The stop still returns true
    // though the device ignored every one of them, and the exact count below pins the number of
    // tries.
    QVERIFY2(spent <= 50 * (20 + 100 + 10) * 1000, qPrintable(QString::number(spent)));
    QCOMPARE(rig.HostFrames().count("010 C0 21 21 C0"), 50);
}

void TestCanLink::replyWaitIsItsBudget_data()
{
    QTest::addColumn<int>("replyMs");    // the reply comes this long after the wait began; -1: never
    QTest::addColumn<int>("chatterMs");  // frames of another identifier this often; 0: none
    QTest::addColumn<bool>("taken");

    QTest::newRow("silent") << -1 << 0 << false;
    QTest::newRow("reply after 0.9 s") << 900 << 0 << true;
    QTest::newRow("reply after 1.1 s") << 1100 << 0 << false;
    QTest::newRow("frames of another id every 50 ms") << -1 << 50 << false;
    QTest::newRow("frames of another id every 50 ms, reply after 0.9 s") << 900 << 50 << true;
}

// A reply wait of 1 s on a classic adapter lasts 1 s on the CAN clock: not twice that for the
// CAN FD frames it also looks for, nor less when frames of other identifiers end its polls.
void TestCanLink::replyWaitIsItsBudget()
{
    QFETCH(int, replyMs);
    QFETCH(int, chatterMs);
    QFETCH(bool, taken);

    CanBusRig rig(CanSensorProfile(17, 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    TimedCanNode node;
    rig.bus.Attach(&node);
    // A failed check returns from the test at once, so the detaching is left to this guard's
    // deleter. It owns nothing; being declared after the node it is destroyed before it, and the
    // node leaves the bus while it still exists.
    const std::unique_ptr<TimedCanNode, std::function<void(TimedCanNode*)>> attached(
        &node, [&rig](TimedCanNode* n) { rig.bus.Detach(n); });
    // Read after the connection, whose own waits would otherwise count towards the budget and
    // shift the times of the node's frames.
    const int64_t start = rig.bus.NowUs();
    if (replyMs >= 0)
        node.At(start + replyMs * 1000, MakeCanFrame(0x015, "\xFE\x0A", 2));
    // Frames up to 3 s outlast even a wait of twice the budget, so the chatter cannot run dry
    // first; every 50 ms makes 60 of them. The test for chatterMs > 0 also keeps a step of 0 from
    // looping forever.
    for (int t = chatterMs; chatterMs > 0 && t <= 3000; t += chatterMs)
        node.At(start + t * 1000, MakeCanFrame(0x123, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    char reply[64] = {};
    int n = 0;
    const bool got = link.RecvResponseAssembled(reply, &n, 64, 1000);
    const int64_t spent = rig.bus.NowUs() - start;
    qInfo("wait of 1000 ms: %s after %.0f ms", got ? "reply taken" : "nothing taken", spent / 1000.0);
    QCOMPARE(got, taken);
    // When a reply is taken only its bytes are checked. When none is, the wait must last its full
    // second with at most 50 ms over: the lower limit catches foreign frames cutting it short, the
    // upper one a doubled wait, and it still ends before the reply at 1.1 s.
    if (taken)
        QCOMPARE(QByteArray(reply, n), Hex("FE0A"));
    else
        QVERIFY2(spent >= 1000000 && spent <= 1050000, qPrintable(QString::number(spent)));
}

void TestCanLink::silenceReported()
{
    CanBusRig rig(CanSensorProfile(17, 1), &M.six, CanRecord(4));
    CanProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    QSignalSpy errors(&link, &Communicate::SensorError);
    QVERIFY(!link.ReadSensorData().isEmpty());

    SimFaults silent;
    silent.silent = true;
    rig.sensor.Device().SetFaults(silent);
    const int64_t quiet = rig.bus.NowUs();
    QElapsedTimer real;
    real.start();
    // Reads on until the link reports, but gives up after 5 s of bus time, so a link that never
    // reports fails the count below instead of hanging the test.
    while (errors.isEmpty() && rig.bus.NowUs() - quiet < 5000000) {
        const int64_t before = rig.bus.NowUs();
        QVERIFY(link.ReadSensorData().isEmpty());
        // A read waits 100 ms at most, after the pause that follows a read of few frames.
        QVERIFY(rig.bus.NowUs() - before <= (CanCommunicate::kReadGatherMs + CanCommunicate::kReadWaitMs) * 1000);
    }
    QVERIFY(real.elapsed() < 3000);
    QCOMPARE(errors.size(), 1);
    QVERIFY(rig.bus.NowUs() - quiet >= 2000000);
    QCOMPARE(errors.first().first().toString(), QString("CAN: no data from the sensor for 2 s (adapter 4, index 0, id 0x15)"));
    // Thirty reads of 100 ms come to about 3 s, longer than the 2 s limit, so a link that reported
    // again at each limit would be caught here.
    for (int i = 0; i < 30; ++i)
        link.ReadSensorData();
    QCOMPARE(errors.size(), 1);  // once per silence

    rig.sensor.Device().SetFaults(SimFaults());
    // The stream is switched on at the device itself, with the time in milliseconds, so the link
    // sends no new start. The data read next is what ends the silence and lets a second one be
    // reported.
    rig.sensor.Device().SetStreaming(true, rig.bus.NowUs() / 1000);
    QVERIFY(!link.ReadSensorData().isEmpty());
    rig.sensor.Device().SetFaults(silent);
    for (int i = 0; i < 30; ++i)
        link.ReadSensorData();
    QCOMPARE(errors.size(), 2);
}

// Runs with a core application only, without a GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestCanLink)
#include "tst_can_link.moc"
