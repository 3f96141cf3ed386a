// The CAN FD link against the simulated bus and a CAN FD sensor: connecting (the adapter calls,
// every failure with its reason), 29-bit identifiers, the system-information reply forms, the
// frame table of the receive path, stream control, zero values, matrix, bias and raw commands
// with the exact frames they put on the bus, and the firmware upgrade. The bus clock makes the
// links' long waits cost no real time.

#include "CanLinkScenarios.h"

#include "FrameClock.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace can_scenarios;

namespace {

// The identifiers are kept as plain 29-bit values, which is also how the expected frame texts
// print them. The extended-frame flag is added separately: 0x18000010 goes out as 0x98000010.
constexpr uint32_t kHost = 0x18000010;
constexpr uint32_t kDevice = 0x18000015;

// A CAN FD frame of the device as an adapter hands it on: extended identifier, the bytes
// padded with zeros to a CAN FD length.
CanBusFrame FdFrame(uint32_t id, const QByteArray& bytes)
{
    // The padded length is set after the bytes are copied, since an adapter reports the CAN FD
    // length and not the payload size. Nine bytes arrive as 12, 36 as 48. More than 64 bytes would
    // not fit a CAN FD frame.
    CanBusFrame frame = MakeCanFdFrame(id | kCanEffFlag, bytes.constData(), bytes.size());
    frame.len = uint8_t(CanFdPaddedLength(bytes.size()));
    return frame;
}

// Packs the values little-endian whatever the host's byte order, four bytes apiece, so six values
// make the 24-byte block that starts a 32-byte sample frame.
QByteArray Floats(std::initializer_list<float> values)
{
    QByteArray bytes;
    for (float v : values) {
        char b[4];
        qToLittleEndian<float>(v, b);
        bytes.append(b, 4);
    }
    return bytes;
}

// Little-endian like Floats(): 1500 becomes DC 05 00 00.
QByteArray U32(quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    return QByteArray(b, 4);
}

// The 36-byte frame the link hands on: A5, time, six values, zeros, 0D.
QByteArray Frame36(float time, const QList<float>& values)
{
    QByteArray frame(36, '\0');
    frame[0] = char(0xA5);
    qToLittleEndian<float>(time, frame.data() + 1);
    // The values fill bytes 5 to 28, unaligned after the mark and the time; bytes 29 to 34 stay
    // zero. A list shorter than six is filled up with 0.0, because value() returns a default for a
    // missing index.
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<float>(values.value(k), frame.data() + 5 + 4 * k);
    frame[35] = 0x0D;
    return frame;
}

}  // namespace

// Qt Test calls the private slots in the order they are declared. A slot whose name ends in _data
// builds the table for the slot of the same name and is not run as a test itself, so the two must
// be renamed together.
class TestCanfdLink : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every table row. The interval lives in the process-wide
    // configuration, so a row of streamControl() that sets 255 ms would otherwise change the start
    // frames later tests expect, such as 8A 0A 00 for 10 ms.
    void init() { SystemConfig::GetInstance()->SetOutMs(10); }

    void connect();
    void connectFailures_data();
    void connectFailures();
    void connectWhileStreaming_data();
    void connectWhileStreaming();
    void identifiers_data();
    void identifiers();
    void sysInfoReplyForms_data();
    void sysInfoReplyForms();
    void receiveFrames_data();
    void receiveFrames();
    void receiveFloat24Platform();
    void streamControl_data();
    void streamControl();
    void zeroValues();
    void matrixRoundTrip();
    void matrixReadEightChannels();
    void matrixWriteReportsRefusedFrames();
    void matrixWriteRefused_data();
    void matrixWriteRefused();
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
    void upgrade_data();
    void upgrade();
    void upgradeCancel();
    void upgradeFailures_data();
    void upgradeFailures();

private:
    // One set of models serves all tests, so a setting made in one is still there in the next.
    // connect() leaves the connection type on kConnectCan; the tests that build a rig here pass
    // kConnectCanfd again.
    Models M;
};

void TestCanfdLink::connect()
{
    SimCanProfile profile = CanFdSensorProfile(17, 1);
    // Four different bytes, so a version read in the wrong byte order cannot pass.
    profile.device.version = 0x0A0B0C0D;
    CanBusRig rig(profile, &M.six, CanFdRecord(1000000, 5000000), kConnectCanfd);
    CanfdProbe link;
    const int64_t before = rig.bus.NowUs();
    QElapsedTimer real;
    real.start();
    QVERIFY(link.SensorConnect());
    QVERIFY(rig.bus.NowUs() - before >= 450000);  // 300 ms settle + 150 ms after the request
    QVERIFY(real.elapsed() < 5000);
    QCOMPARE(link.GetPlatformId(), 17);
    QCOMPARE(link.GetBaseProto(), 1);
    QCOMPARE(link.GetSensorVersion(), 0x0A0B0C0Du);
    QStringList calls = rig.bus.AdapterCalls(0);
    // The buffer clears are taken out because the comparison below is about the order of the
    // set-up calls: open, init, both bit rates, then start.
    calls.removeAll("clear");
    QCOMPARE(calls, (QStringList{"open type 42", "init ch0 fd filter 1 mode 0 timing 00 00", "abit 1000000 ch0",
                                 "dbit 5000000 ch0", "start ch0"}));
    QCOMPARE(rig.HostFrames(), QStringList{"18000010 C0 FA FA C0"});
    // The frame text shows the identifier and the bytes but not the kind of frame, so a classic
    // frame would pass the comparison above. This check tells them apart.
    QVERIFY(rig.bus.SentBy(0).first().IsFd());

    QVERIFY(link.SensorDisconnect());
    QVERIFY(!link.Open());
    QVERIFY(!rig.bus.AdapterOpen(0));
    QCOMPARE(rig.bus.AdapterCalls(0).mid(rig.bus.AdapterCalls(0).size() - 2), (QStringList{"reset ch0", "close"}));

    // A sensor set to another connection type: the setters' values and the default rates.
    M.six.SetConnectType(kConnectCan);
    // The rig's record with 1000000 and 5000000 does not apply to this link, as the rates below
    // show. The host identifier comes from the setter; the device identifier can stay unset
    // because the system information is accepted from any identifier, as sysInfoReplyForms covers.
    CanfdProbe other;
    other.SetHostId(kHost);
    QVERIFY(other.SensorConnect());
    calls = rig.bus.AdapterCalls(0);
    QVERIFY(calls.contains("abit 500000 ch0"));
    QVERIFY(calls.contains("dbit 2000000 ch0"));
}

void TestCanfdLink::connectWhileStreaming_data()
{
    ConnectWhileStreamingData();
}

void TestCanfdLink::connectWhileStreaming()
{
    ConnectWhileStreaming<FdKind>(M);
}

void TestCanfdLink::connectFailures_data()
{
    ConnectFailuresData("CANFD");
}

void TestCanfdLink::connectFailures()
{
    ConnectFailures<FdKind>(M);
}

void TestCanfdLink::identifiers_data()
{
    QTest::addColumn<uint32_t>("hostId");
    QTest::addColumn<uint32_t>("deviceId");
    QTest::addColumn<uint32_t>("wire");  // the identifier word of the frames sent

    // The wire word is the low 29 bits of the host identifier plus the extended flag in bit 31, so
    // 0x18000010 becomes 0x98000010.
    QTest::newRow("page default") << kHost << kDevice << 0x98000010u;
    QTest::newRow("11-bit value: extended all the same") << 0x10u << kDevice << 0x80000010u;
    // Wider than 29 bits: only the identifier bits go out, never the remote or error flag.
    QTest::newRow("all bits set") << 0xFFFFFFFFu << kDevice << 0x9FFFFFFFu;
    // Bit 30, the remote flag, is set in 0x58000010. Masking with 0x1FFFFFFF leaves 0x18000010,
    // and the extended flag makes that 0x98000010.
    QTest::newRow("remote flag in the value") << 0x58000010u << kDevice << 0x98000010u;
    QTest::newRow("flag typed with the ids") << 0x98000010u << 0x98000015u << 0x98000010u;
}

void TestCanfdLink::identifiers()
{
    QFETCH(uint32_t, hostId);
    QFETCH(uint32_t, deviceId);
    QFETCH(uint32_t, wire);

    SimCanProfile profile = CanFdSensorProfile(17, 1);
    // The simulated sensor has to listen on the identifier that really reaches the bus. With the
    // unmasked value it would not recognise the request in the rows that carry extra bits, and
    // connecting would fail.
    profile.hostId = hostId & kCanEffMask;
    CanConnectPara record = CanFdRecord();
    record.host_id = hostId;
    record.device_id = deviceId;
    CanBusRig rig(profile, &M.six, record, kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    // Masking belongs to building a frame, not to storing the identifier, so the value the user
    // entered can be read back unchanged.
    QCOMPARE(link.Host(), hostId);  // kept as given
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    QByteArray data;
    // A read may return nothing before the first sample is due, so up to five are tried and the
    // loop ends at the first one with data.
    for (int i = 0; i < 5 && data.isEmpty(); ++i)
        data = link.ReadSensorData();
    QVERIFY(!data.isEmpty());  // the stream is recognised by its 29 bits
    for (const CanBusFrame& frame : rig.bus.SentBy(0))
        QCOMPARE(frame.id, wire);
}

void TestCanfdLink::sysInfoReplyForms_data()
{
    // The body that reads these columns is the shared template SysInfoReplyForms, which finds them
    // by name and type. Renaming a column here without changing it there makes the test fail at
    // run time, not at compile time.
    QTest::addColumn<QList<CanBusFrame>>("reply");
    QTest::addColumn<bool>("valid");

    const QByteArray info = Hex("C0FA1301020304 05C0");
    QTest::newRow("padded to 12") << QList<CanBusFrame>{FdFrame(kDevice, info)} << true;
    // Built without FdFrame() because that would pad it: nine is not a CAN FD length, and this row
    // wants the reply exactly as long as its content.
    CanBusFrame nine = MakeCanFdFrame(kDevice | kCanEffFlag, info.constData(), 9);
    QTest::newRow("nine bytes, no padding") << QList<CanBusFrame>{nine} << true;
    // 40 + 9 = 49 bytes, padded to 64. The reply therefore sits at offset 40 with 15 zeros behind
    // it, and is found only by dropping the zeros and counting back from the end.
    QTest::newRow("at the end of 64") << QList<CanBusFrame>{FdFrame(kDevice, QByteArray(40, '\x11') + info)} << true;
    QTest::newRow("any identifier") << QList<CanBusFrame>{FdFrame(0x123, info)} << true;
    QTest::newRow("zeros only") << QList<CanBusFrame>{FdFrame(kDevice, QByteArray(12, '\0'))} << false;
    // Three bytes once the padding is gone: nothing before the buffer is read for the log.
    QTest::newRow("short once unpadded") << QList<CanBusFrame>{FdFrame(kDevice, Hex("C0FAC0") + QByteArray(9, '\0'))}
                                         << false;
    // The first eight bytes stop at 05, so the closing C0 is missing.
    QTest::newRow("eight bytes") << QList<CanBusFrame>{FdFrame(kDevice, info.left(8))} << false;
    // The extra 05 is not zero and so is not dropped as padding; the reply no longer ends the
    // data.
    QTest::newRow("followed by a byte") << QList<CanBusFrame>{FdFrame(kDevice, info + Hex("05"))} << false;
    QTest::newRow("classic frame") << QList<CanBusFrame>{MakeCanFrame(0x015, info.constData(), 8)} << false;
}

void TestCanfdLink::sysInfoReplyForms()
{
    SysInfoReplyForms<FdKind>(M);
}

void TestCanfdLink::receiveFrames_data()
{
    QTest::addColumn<QList<CanBusFrame>>("frames");
    QTest::addColumn<QByteArray>("out");

    const QByteArray ready = Frame36(1.25f, {1, 2, 3, 4, 5, 6});
    QTest::newRow("36-byte frame, padded to 48") << QList<CanBusFrame>{FdFrame(kDevice, ready)} << ready;
    QTest::newRow("36-byte frame in 64") << QList<CanBusFrame>{FdFrame(kDevice, ready + QByteArray(28, '\x77'))} << ready;
    const QByteArray floats = Floats({9.81f, -9.81f, 0.0f, 1.0f, 100.0f, -0.5f});
    // The link's output is compared byte for byte, so the expected values are worked out with the
    // same float factor instead of being written as rounded decimals. It turns 9.81 into about 1.0
    // and 100 into about 10.19.
    const float f = 0.101936795f;
    const QByteArray built = Frame36(1.5f, {9.81f * f, -9.81f * f, 0.0f, 1.0f * f, 100.0f * f, -0.5f * f});
    // The count at offset 24 is in milliseconds: 1500 gives the 1.5 s of the built frame.
    QTest::newRow("32 bytes: values and milliseconds") << QList<CanBusFrame>{FdFrame(kDevice, floats + U32(1500))} << built;
    QByteArray unmarked = ready;
    unmarked[35] = 0x0C;
    QByteArray fromUnmarked(36, '\0');
    {
        float values[6];
        // Without the end mark the A5 is no longer a header but the low byte of the first float,
        // so the values are read from offset 0 and come out as odd numbers. Only their agreement
        // with the link matters.
        for (int k = 0; k < 6; ++k)
            values[k] = qFromLittleEndian<float>(unmarked.constData() + 4 * k) * f;
        // Bytes 24 to 27 are 40 00 00 C0, that is 3221225536 ms or about 3221225.5 s. The count
        // must be read as unsigned, or the time would be negative, and multiplied as a double
        // before it is narrowed to float.
        const float time = float(double(qFromLittleEndian<quint32>(unmarked.constData() + 24)) * 0.001);
        fromUnmarked = Frame36(time, {values[0], values[1], values[2], values[3], values[4], values[5]});
    }
    QTest::newRow("36 bytes without the end mark: the 32-byte rule") << QList<CanBusFrame>{FdFrame(kDevice, unmarked)}
                                                                     << fromUnmarked;
    // Six floats without a time are taken on platform 57, which receiveFloat24Platform() covers;
    // on platform 17 the same frame is ignored.
    QTest::newRow("24 bytes on another platform") << QList<CanBusFrame>{FdFrame(kDevice, floats.left(24))} << QByteArray();
    QTest::newRow("8 bytes") << QList<CanBusFrame>{FdFrame(kDevice, ready.left(8))} << QByteArray();
    QTest::newRow("other identifier") << QList<CanBusFrame>{FdFrame(0x18000016, ready)} << QByteArray();
    QTest::newRow("classic frame on the device id") << QList<CanBusFrame>{MakeCanFrame(kDevice | kCanEffFlag, ready.constData(), 8)}
                                                    << QByteArray();
    const QByteArray second = Frame36(1.251f, {7, 8, 9, 10, 11, 12});
    // One read returns both good frames in order of arrival. The foreign and the two-byte frame
    // between them are skipped without ending the read.
    QTest::newRow("interleaved") << QList<CanBusFrame>{FdFrame(kDevice, ready), FdFrame(0x123, ready), FdFrame(kDevice, Hex("0102")),
                                                       FdFrame(kDevice, second)}
                                 << ready + second;
}

void TestCanfdLink::receiveFrames()
{
    QFETCH(QList<CanBusFrame>, frames);
    QFETCH(QByteArray, out);

    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    // From here the bus carries just the scripted frames. The sensor was needed for connecting,
    // but anything it sent now could mix with the table's input.
    rig.bus.Detach(&rig.sensor);
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    // Cleared first, because this value belongs to the process and is only ever raised: a later
    // time left by an earlier row would hide the one this frame sets.
    LastFrameTime.store(0.0f);
    script.Queue(frames);
    QCOMPARE(link.ReadSensorData(), out);
    // A built frame raises the process's latest frame time.
    if (out.size() == 36 && frames.size() == 1 && frames.first().data[0] != 0xA5)
        QCOMPARE(LastFrameTime.load(), qFromLittleEndian<float>(out.constData() + 1));

    // Paused: the frames are dropped.
    link.Paused = true;
    // The first read has used up the queue, so the same frames are queued again; an empty result
    // now comes from the pause and not from an empty bus.
    script.Queue(frames);
    QCOMPARE(link.ReadSensorData(), QByteArray());
    rig.bus.Detach(&script);
}

void TestCanfdLink::receiveFloat24Platform()
{
    // Platform 57 sends six floats alone: the frame takes them unchanged, timed since the
    // channel started, on the link's clock.
    CanBusRig rig(CanFdSensorProfile(57, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    // Taken after connecting, so the channel has by now been running for at least the 300 ms
    // settle time.
    const int64_t started = rig.bus.NowUs();
    rig.bus.Detach(&rig.sensor);
    ScriptedCanNode script;
    rig.bus.Attach(&script);
    rig.bus.Sleep(1500);
    script.Queue({FdFrame(kDevice, Floats({1, 2, 3, 4, 5, 6}))});
    const QByteArray out = link.ReadSensorData();
    rig.bus.Detach(&script);
    QCOMPARE(out.size(), 36);
    const QList<SampleFrame> frames = SampleFrames(out);
    for (int k = 0; k < 6; ++k)
        QCOMPARE(frames[0].values[k], float(k + 1));
    // The channel started before the 300 ms settle and the system information.
    const double since = double(rig.bus.NowUs() - started) * 1e-6;
    // The sleep alone makes since at least 1.5 s, so the frame time must be 1.8 s or more. A time
    // counted from the end of the connect, or taken from the real clock, falls below that.
    QVERIFY2(frames[0].time >= since + 0.3 && frames[0].time <= since + 1.5, qPrintable(QString::number(frames[0].time)));
}

void TestCanfdLink::streamControl_data()
{
    QTest::addColumn<int>("outMs");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("frames");

    // The CAN link sends the same command with the high byte first, 8A 00 0A; the two orders must
    // not be mixed up.
    QTest::newRow("start at 10 ms: low byte first") << 10 << "start" << QStringList{"18000010 8A 0A 00"};
    // An interval of 0 is sent as 1, because 8A 00 00 is the stop command.
    QTest::newRow("start at 0 ms") << 0 << "start" << QStringList{"18000010 8A 01 00"};
    QTest::newRow("start at 255 ms") << 255 << "start" << QStringList{"18000010 8A FF 00"};
    QTest::newRow("stop") << 10 << "stop" << QStringList{"18000010 8A 00 00"};
    QTest::newRow("pause, resume") << 2 << "pause, resume" << QStringList{"18000010 8A 00 00", "18000010 8A 02 00"};
    QTest::newRow("switch") << 10 << "switch" << QStringList{"18000010 C0 CF CF C0"};
    // The switch command is wrapped in a stop and a restart, so the sensor is not sending samples
    // while it handles it. The row above shows that an idle link adds neither.
    QTest::newRow("switch while streaming")
        << 10 << "start, switch"
        << QStringList{"18000010 8A 0A 00", "18000010 8A 00 00", "18000010 C0 CF CF C0", "18000010 8A 0A 00"};
    QTest::newRow("base protocol change") << 10 << "proto" << QStringList();
}

void TestCanfdLink::streamControl()
{
    QFETCH(int, outMs);
    QFETCH(QString, operation);
    QFETCH(QStringList, frames);

    SystemConfig::GetInstance()->SetOutMs(outMs);
    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    // Drops the system-information request made while connecting, so the list compared below holds
    // the operation's own frames.
    rig.bus.ClearFrames();
    QVERIFY(RunStreamSteps(link, operation));
    QCOMPARE(rig.HostFrames(), frames);
    // Checks the interval as the sensor decoded it, which catches a wrong byte order even if the
    // expected text had the same mistake. The 0 ms row is left out since 1 is what goes out.
    if (operation.startsWith("start") && outMs > 0)
        QCOMPARE(rig.sensor.RateCommands().first(), outMs);
}

void TestCanfdLink::zeroValues()
{
    ZeroValues<FdKind>(M);
}

void TestCanfdLink::matrixRoundTrip()
{
    MatrixRoundTrip<FdKind>(M);
}

void TestCanfdLink::matrixReadEightChannels()
{
    MatrixReadEightChannels<FdKind>(M);
}

void TestCanfdLink::matrixWriteReportsRefusedFrames()
{
    MatrixWriteReportsRefusedFrames<FdKind>(M);
}

void TestCanfdLink::matrixWriteRefused_data()
{
    MatrixWriteRefusedData();
}

void TestCanfdLink::matrixWriteRefused()
{
    MatrixWriteRefused<FdKind>(M);
}

void TestCanfdLink::bias()
{
    // A sensor that answers every bias command receives it ten times; a silent one once.
    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    QVERIFY(link.SetBias());
    QCOMPARE(rig.sensor.Device().BiasCount(), 10);
    QCOMPARE(rig.HostFrames().count(FdKind::HostText(M.six.GetSetBiasDataCommand())), 10);

    SimFaults silent;
    silent.silent = true;
    rig.sensor.Device().SetFaults(silent);
    rig.bus.ClearFrames();
    // A sensor that does not answer is no failure here: the call still returns true, but it stops
    // after the first command.
    QVERIFY(link.SetBias());
    QCOMPARE(rig.HostFrames(), QStringList{FdKind::HostText(M.six.GetSetBiasDataCommand())});
}

void TestCanfdLink::rawCommand()
{
    RawCommand<FdKind>(M);
}

void TestCanfdLink::cutReplies_data()
{
    CutRepliesData();
}

void TestCanfdLink::cutReplies()
{
    CutReplies<FdKind>(M);
}

void TestCanfdLink::rawCommandAnswerLength()
{
    RawCommandAnswerLength<FdKind>(M);
}

void TestCanfdLink::lateRegisterReply_data()
{
    LateRegisterReplyData();
}

void TestCanfdLink::lateRegisterReply()
{
    LateRegisterReply<FdKind>(M);
}

void TestCanfdLink::lateRegisterReplyThroughTheLoop_data()
{
    // The same rows as for the direct call, so both ways of reaching the link are held to the same
    // cases.
    LateRegisterReplyData();
}

void TestCanfdLink::lateRegisterReplyThroughTheLoop()
{
    LateRegisterReplyThroughTheLoop<FdKind>(M);
}

void TestCanfdLink::rawCommandWhileStreaming()
{
    // Any frame counts as the answer, and samples come on the device's identifier: the stream
    // is stopped around the command, so the answer is the reply, and it runs again afterwards.
    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    // Proves that samples are already flowing; otherwise the stop and restart expected below would
    // not be put to the test.
    QVERIFY(!link.ReadSensorData().isEmpty());
    SimFaults late;
    late.replyDelayMs = 5;  // samples would come first
    rig.sensor.Device().SetFaults(late);
    rig.bus.ClearFrames();
    QByteArray cmd = Hex("C0FE10000400EAC0");
    char answer[128] = {};
    QVERIFY(link.ReqCmd(cmd.data(), cmd.size(), answer));
    QCOMPARE(QByteArray(answer, 5), Hex("FE10111213"));
    QCOMPARE(rig.HostFrames(), (QStringList{"18000010 8A 00 00", "18000010 C0 FE 10 00 04 00 EA C0", "18000010 8A 0A 00"}));
    QVERIFY(rig.sensor.Device().IsStreaming());
}

void TestCanfdLink::upgrade_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QList<int>>("packetBlocks");

    // An image packet carries at most two blocks of 16 bytes, so five blocks, 80 bytes, go out as
    // 32, 32 and a rest of 16.
    QTest::newRow("five blocks: 32, 32, 16") << 5 << QList<int>{2, 2, 1};
    QTest::newRow("four blocks: 32, 32") << 4 << QList<int>{2, 2};
    QTest::newRow("one block") << 1 << QList<int>{1};
    QTest::newRow("none: header, then finish") << 0 << QList<int>{};
}

void TestCanfdLink::upgrade()
{
    QFETCH(int, blocks);
    QFETCH(QList<int>, packetBlocks);

    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    rig.bus.ClearFrames();
    ImgHdr_t header = UpgradeHeader(blocks, 17, false);
    QByteArray image = UpgradeImage(blocks);
    QElapsedTimer real;
    real.start();
    QVERIFY(RunUpgrade(link, header, image));
    QVERIFY(real.elapsed() < 5000);
    // Progress counts image bytes and leaves out the header: five blocks end at 80.
    QCOMPARE(SystemConfig::GetInstance()->UpgradeProgress.load(), blocks * 16);
    QCOMPARE(rig.sensor.Device().UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(rig.sensor.Device().UpgradeImage(), image.left(blocks * 16));
    QCOMPARE(rig.sensor.Device().UpgradePackets(), 1 + packetBlocks.size());
    QCOMPARE(rig.sensor.Device().FinishCount(), 1);

    // The order matters to the device: stream off, loader command, the header in a packet of its
    // own, the image packets, then the finish command. Each packet is built separately and then
    // cut into frames.
    QStringList expected{"18000010 8A 00 00", "18000010 C0 F3 F3 C0"};
    expected += HostPieces<FdKind>(UpgradeDataPacket(reinterpret_cast<const char*>(&header), 16));
    int block = 0;
    for (int n : packetBlocks) {
        // block is the number of blocks already sent. For 2, 2, 1 the slices start at bytes 0, 32
        // and 64.
        expected += HostPieces<FdKind>(UpgradeDataPacket(image.constData() + 16 * block, 16 * n));
        block += n;
    }
    expected << "18000010 C0 F4 F4 C0";
    QCOMPARE(rig.HostFrames(), expected);
    const QList<int64_t> times = HostTimes(rig.bus);
    // Entries 0 and 1 are the stop and the loader command, so entry 2 is the first frame of the
    // header packet and entry 3 the frame after it. The times are in µs.
    QCOMPARE(times[3] - times[2], int64_t(2000));  // 2 ms after each frame of a packet
}

void TestCanfdLink::upgradeCancel()
{
    // Withdrawn after the first image packet: no further packet, the progress back to 0, the
    // finish command still sent; the device's C0 F4 00 for the short image counts as finished.
    const SimCanProfile profile = CanFdSensorProfile(17, 1);
    CanBusRig rig(profile, &M.six, CanFdRecord(), kConnectCanfd);
    rig.bus.Detach(&rig.sensor);
    // The count includes the header packet, so 2 means the header and the first image packet. Left
    // alone, nine blocks would have taken six packets.
    CancellingCanSensor device(profile, 2);
    rig.bus.Attach(&device);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    ImgHdr_t header = UpgradeHeader(9, 17, false);
    QByteArray image = UpgradeImage(9);
    SystemConfig* config = SystemConfig::GetInstance();
    // ReqUpgrade() is called directly here, without the worker loop, so the test itself posts and
    // takes the upgrade first. That gives the device a running upgrade to withdraw.
    QVERIFY(config->PostUpgrade(&header, image.data()) && config->TakeUpgrade());
    QVERIFY(link.ReqUpgrade(&header, image.data()));
    rig.bus.Detach(&device);
    QVERIFY(device.Withdrawn);
    QCOMPARE(device.Device().UpgradePackets(), 2);
    QCOMPARE(config->UpgradeProgress.load(), 0);
    QCOMPARE(device.Device().FinishCount(), 1);
    // Closes the upgrade taken above. The mailbox is shared by the whole process, so the next test
    // must not find this one still in progress.
    config->FinishUpgrade(true);
}

void TestCanfdLink::upgradeFailures_data()
{
    QTest::addColumn<QByteArray>("loaderReply");  // empty: none
    QTest::addColumn<QList<QByteArray>>("finishReply");
    QTest::addColumn<QString>("failure");

    QTest::newRow("loader silent") << QByteArray() << QList<QByteArray>{} << "CANFD OTA fail: step=enter, no response";
    QTest::newRow("loader answers wrongly") << Hex("C0F501C0") << QList<QByteArray>{}
                                            << "CANFD OTA fail: step=enter, bad response len=4 (C0 F5 01 C0)";
    QTest::newRow("never finishes") << Hex("C0F301C0") << QList<QByteArray>{} << "CANFD OTA fail: step=finish, no response";
    // The result byte decides: 02 is refused, while 00 in the last row is accepted like 01.
    QTest::newRow("wrong finish reply") << Hex("C0F301C0") << QList<QByteArray>{Hex("C0F402C0")}
                                        << "CANFD OTA fail: step=finish, bad response len=4 (C0 F4 02 C0)";
    QTest::newRow("C0 F4 00 counts") << Hex("C0F301C0") << QList<QByteArray>{Hex("C0F400C0")} << QString();
}

void TestCanfdLink::upgradeFailures()
{
    QFETCH(QByteArray, loaderReply);
    QFETCH(QList<QByteArray>, finishReply);
    QFETCH(QString, failure);

    CanBusRig rig(CanFdSensorProfile(17, 1), &M.six, CanFdRecord(), kConnectCanfd);
    CanfdProbe link;
    QVERIFY(link.SensorConnect());
    link.SetIsAcquireData(true);
    QVERIFY(link.StartAcquireData());
    // The sensor is swapped out only now, because connecting and starting the stream need a full
    // sensor. The stream has to be running first for the restart at the end to be expected.
    rig.bus.Detach(&rig.sensor);
    LoaderNode loader(kDevice | kCanEffFlag, true);
    loader.loaderReply = loaderReply;
    loader.finishReply = finishReply;
    rig.bus.Attach(&loader);
    rig.bus.ClearFrames();
    ImgHdr_t header = UpgradeHeader(3, 17, false);
    QByteArray image = UpgradeImage(3);
    const int64_t start = rig.bus.NowUs();
    const bool ok = RunUpgrade(link, header, image);
    rig.bus.Detach(&loader);
    QCOMPARE(ok, failure.isEmpty());
    if (!ok)
        QCOMPARE(link.GetErrorMessage(), failure);
    // The stream runs again on every way out; no wait is longer than its 3 s.
    QCOMPARE(rig.HostFrames().last(), QString("18000010 8A 0A 00"));
    // Bus time, not real time: one 3 s wait for a missing reply plus the paced frames fits into 5
    // s, two such waits would not.
    QVERIFY(rig.bus.NowUs() - start < 5000000);
    link.SetIsAcquireData(false);
}

// The tests need an event loop but no window, so the main function creates a QCoreApplication. The
// moc file is included after it because the class with Q_OBJECT is defined in this source and not
// in a header.
QTEST_GUILESS_MAIN(TestCanfdLink)
#include "tst_canfd_link.moc"
