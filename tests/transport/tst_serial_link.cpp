// The serial link over a pseudo-terminal, against the simulated sensor: identification per
// platform group, start and stop commands, zero values and matrix, protocol change, firmware
// upgrade, and a peer that goes away.

#include "LinkRig.h"
#include "SimPeer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>

namespace {

// The version has four different bytes, so the check against 0x01020304 in connectPerPlatformGroup
// also catches a version read in the wrong byte order.
SimProfile Profile(int platform, int proto, SimStreamFormat native = SimStreamFormat::Int16Frame)
{
    SimProfile p;
    p.platformId = platform;
    p.baseProto = proto;
    p.nativeFormat = native;
    p.version = 0x01020304;
    return p;
}

QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Decoded commands the device saw after the connection's system-information request.
QList<QByteArray> CommandsAfterConnect(const SimulatedSensor& sensor)
{
    // Works on a copy, so commands that arrive later do not show up in it; callers that poll must
    // call again each time.
    QList<QByteArray> all = sensor.Commands();
    const int at = all.indexOf(Hex("fafa"));
    // When FA FA is the last command, mid() starts past the end and gives an empty list. When no
    // FA FA was seen, the whole list is returned.
    return at < 0 ? all : all.mid(at + 1);
}

// Compares whole decoded commands, so F5 02 F7 and F5 0A FF count as different commands although
// both start with F5.
int Count(const QList<QByteArray>& commands, const QByteArray& command)
{
    return int(std::count(commands.begin(), commands.end(), command));
}

// The whole frames among bytes read from the link. A link that passes the device's frames
// through hands on what the port delivered, so a read may begin or end inside a frame: the run
// begins at the first offset from which every 36-byte step is a frame (A5 ... 0D) up to the
// end, where less than a frame may be left. Empty when there is no such run.
QByteArray WholeFrames(const QByteArray& bytes)
{
    // The bytes are read as unsigned: where char is signed, 0xA5 would turn negative and never
    // match.
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    // Frames repeat every 36 bytes, so a frame boundary must lie within the first 36 offsets and
    // later starts need no look.
    for (int start = 0; start < 36 && start + 36 <= bytes.size(); ++start) {
        int end = start;
        // The length test stands first because it guards the read of b[end + 35].
        while (end + 36 <= bytes.size() && b[end] == 0xA5 && b[end + 35] == 0x0D)
            end += 36;
        // With 100 bytes and a frame boundary at 10, end moves 10, 46, 82; 82 + 36 passes 100, so
        // 72 bytes from offset 10 are returned. A chance A5 ... 0D inside the payload is dropped
        // when its walk halts before the end, and the next offset is tried.
        if (end > start && end + 36 > bytes.size())
            return bytes.mid(start, end - start);
    }
    return QByteArray();
}

// Shared by stopTable and peerGoneLogsBounded. It keeps growing across tests and rows, so each of
// them clears it before installing KeepLog.
QStringList logLines;
// Keeps every message whatever its type, and prints none while it is installed.
void KeepLog(QtMsgType, const QMessageLogContext&, const QString& text)
{
    logLines << text;
}


}  // namespace

// Each test builds the simulated device, then the pseudo-terminal that serves it, then the link,
// so the link is destroyed first and the device last. SerialProbe tests call the link's methods
// directly on the test's thread of control. LoopRig tests start a SerialPortCommunicate, queue
// tasks on it and wait for the results the rig collects. The outcome is checked from both ends:
// what the link reports and what the device recorded.
class TestSerialLink : public QObject
{
    Q_OBJECT

private slots:
    void connectPerPlatformGroup_data();
    void connectPerPlatformGroup();
    void silentDeviceFailsToConnect();
    void startCommandsPerGroup_data();
    void startCommandsPerGroup();
    void startKeepsOnlyTheNewStream_data();
    void startKeepsOnlyTheNewStream();
    void stopTable_data();
    void stopTable();
    void zeroAndMatrixSixChannels();
    void zeroAndMatrixEightChannels();
    void baseProtoChangeConfirmed_data();
    void baseProtoChangeConfirmed();
    void firmwareUpgradeIntact();
    void peerGoneLogsBounded();
    void deviceGoneEndsTheLoop_data();
    void deviceGoneEndsTheLoop();
    void unansweredReadHoldsTheLinkNoLonger();
};

void TestSerialLink::connectPerPlatformGroup_data()
{
    // QFETCH finds a column by its name and exact type, so a column renamed or retyped here must
    // be changed in the test function too.
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("selected");  // PlatformSelected argument, -1: not emitted

    QTest::newRow("rate family, base protocol") << 17 << 1 << 115200 << -1;
    QTest::newRow("short family") << 19 << 0 << 115200 << -1;
    // 0x53 is 19 with 0x40 added. The test compares the platform id unmasked, so the link must
    // report it with that bit still in place.
    QTest::newRow("short family, bank A") << 0x53 << 0 << 115200 << -1;
    QTest::newRow("sum family, native") << 29 << 0 << 115200 << -1;
    // In these two rows the signal must come exactly once, with argument 0 at 19200 baud and 1 at
    // 115200.
    QTest::newRow("family 5 at 19200 baud") << 0x45 << 0 << 19200 << 0;
    QTest::newRow("family 5 at 115200 baud") << 5 << 0 << 115200 << 1;
}

void TestSerialLink::connectPerPlatformGroup()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(int, baud);
    QFETCH(int, selected);

    SimulatedSensor sensor(Profile(platform, proto));
    PtyPeer peer(sensor);
    QVERIFY(peer.IsOpen());
    UseSerialPort(UseSensor(6), peer.SlavePath(), baud);
    SerialProbe link;
    // The spy has to exist before SensorConnect, since a signal emitted during the connection
    // would otherwise be missed.
    QSignalSpy selectedSpy(&link, &Communicate::PlatformSelected);

    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), platform);
    QCOMPARE(link.GetBaseProto(), proto);
    QCOMPARE(link.GetSensorVersion(), 0x01020304u);
    QCOMPARE(sensor.Commands(), QList<QByteArray>{Hex("fafa")});  // a silent line needs no stop
    if (selected < 0) {
        QCOMPARE(selectedSpy.count(), 0);
    } else {
        QCOMPARE(selectedSpy.count(), 1);
        QCOMPARE(selectedSpy.first().first().toInt(), selected);
    }
    QVERIFY(link.SensorDisconnect());
}

void TestSerialLink::silentDeviceFailsToConnect()
{
    SimulatedSensor sensor(Profile(17, 1));
    SimFaults faults;
    faults.silent = true;
    sensor.SetFaults(faults);
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    SerialProbe link;
    QVERIFY(!link.SensorConnect());
    // A failed connection must leave both ids at zero and not at values from a half-finished
    // identification.
    QCOMPARE(link.GetPlatformId(), 0);
    QCOMPARE(link.GetBaseProto(), 0);
    // The port was closed again: a second attempt can open it.
    sensor.SetFaults(SimFaults());
    // The same link object is used again, so nothing left over from the failed attempt may hinder
    // the second one.
    QVERIFY(link.SensorConnect());
    QCOMPARE(link.GetPlatformId(), 17);
}

void TestSerialLink::startCommandsPerGroup_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<bool>("switched");
    QTest::addColumn<bool>("netPose");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QList<QByteArray>>("commands");

    QTest::newRow("short family") << 19 << false << false << 115200 << QList<QByteArray>{Hex("2020")};
    QTest::newRow("short family, switched") << 7 << true << false << 115200 << QList<QByteArray>{Hex("2323")};
    // The order and the doubling are part of the expectation. The third byte is the exclusive or
    // of the first two, as in F5 ^ 02 = F7, and the middle byte of F5 is the interval in
    // milliseconds, here the 2 given to SetOutMs.
    QTest::newRow("rate family") << 17 << false << false << 115200
                                 << QList<QByteArray>{Hex("f600f6"), Hex("f600f6"), Hex("f502f7"), Hex("f502f7"),
                                                      Hex("f7f7"), Hex("f7f7")};
    // Net pose turns the second byte of F6 to 01 and raises the interval to 0A, that is 10 ms,
    // although 2 ms is configured.
    QTest::newRow("rate family, net pose: 10 ms") << 17 << false << true << 115200
                                                  << QList<QByteArray>{Hex("f601f7"), Hex("f601f7"), Hex("f50aff"),
                                                                       Hex("f50aff"), Hex("f7f7"), Hex("f7f7")};
    QTest::newRow("rate family, slow line: 10 ms") << 17 << false << false << 9600
                                                   << QList<QByteArray>{Hex("f600f6"), Hex("f600f6"), Hex("f50aff"),
                                                                        Hex("f50aff"), Hex("f7f7"), Hex("f7f7")};
    QTest::newRow("other family") << 35 << false << false << 115200 << QList<QByteArray>{Hex("f7f7"), Hex("f7f7")};
}

void TestSerialLink::startCommandsPerGroup()
{
    QFETCH(int, platform);
    QFETCH(bool, switched);
    QFETCH(bool, netPose);
    QFETCH(int, baud);
    QFETCH(QList<QByteArray>, commands);

    // SystemConfig is a single shared object that outlives the row. Both settings are written each
    // time, or the net pose row would change the commands of the rows after it.
    SystemConfig::GetInstance()->SetNetPose(netPose);
    SystemConfig::GetInstance()->SetOutMs(2);
    SimProfile profile = Profile(platform, 1);
    // The device gets the same net pose setting as the link, so both ends agree on the stream.
    profile.netPose = netPose;
    SimulatedSensor sensor(profile);
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath(), baud);
    SerialProbe link;
    QVERIFY(link.SensorConnect());
    if (switched)
        QVERIFY(link.SwitchSensorData());  // nothing sent on the short families
    QVERIFY(link.StartAcquireData());
    // Polls, because the last command may still be on its way when StartAcquireData returns. The
    // whole list is compared, so a surplus or misplaced command fails as well.
    QTRY_COMPARE(CommandsAfterConnect(sensor), commands);

    // The stream flows.
    QByteArray bytes;
    QByteArray frames;
    QElapsedTimer timer;
    timer.start();
    // Ends with 20 whole frames (720 bytes) or after 10 s; the check below the loop tells the two
    // apart.
    while (frames.size() < 20 * 36 && timer.elapsed() < 10000) {
        bytes += link.ReadSensorData();
        // The search runs over all bytes so far and not over the latest read, because a frame may
        // be split between two reads.
        frames = WholeFrames(bytes);
    }
    QVERIFY(frames.size() >= 20 * 36);
    // Nothing but frames: at most a part of one at either end.
    QVERIFY2(bytes.size() - frames.size() < 2 * 36, qPrintable(QString::number(bytes.size() - frames.size())));
    // Equal neighbouring times are accepted; a step back would mean that frames were reordered or
    // mixed with others.
    const QList<float> times = FrameTimes(frames);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(times[i] >= times[i - 1]);
}

void TestSerialLink::startKeepsOnlyTheNewStream_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("frames");

    QTest::newRow("1 kHz") << 1000 << 150;
    // 50,000 frames of 36 bytes are 1.8 MB a second, which a pseudo-terminal can pass because it
    // does not pace bytes by the baud rate. One read can then return many frames, and stale bytes
    // could hide in the same read as new ones.
    QTest::newRow("50 kHz: large reads") << 50000 << 20000;
}

// Bytes that wait in the port when the stream starts (the tail of an earlier stream) never
// reach the parser, and the new stream arrives whole from its first frame.
void TestSerialLink::startKeepsOnlyTheNewStream()
{
    QFETCH(int, rate);
    QFETCH(int, frames);

    SimProfile profile = Profile(17, 1);
    profile.outputRateHz = rate;
    // Makes the device write the frame number as a float into the frame, which is read back at
    // offset 25 below. Floats hold whole numbers exactly up to 16,777,216, well above the numbers
    // used here.
    profile.indexInLastValue = true;
    SimulatedSensor sensor(profile);
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    SerialProbe link;
    QVERIFY(link.SensorConnect());

    // Far above any number the new stream reaches in this test, so one comparison tells old frames
    // from new.
    constexpr int kStale = 900000;  // frame numbers of the earlier stream
    QByteArray stale;
    for (int k = 0; k < 3; ++k)
        stale += sensor.EncodeFrame(SimStreamFormat::BaseFrame36, kStale + k, 900u + k);
    // The last stale frame is cut after 17 bytes, making 3 * 36 + 17 = 125 bytes. If the link kept
    // such a piece, the first new frame would no longer start on a frame boundary.
    stale += sensor.EncodeFrame(SimStreamFormat::BaseFrame36, kStale + 3, 903u).left(17);
    sensor.SendUnasked(stale, peer.NowMs());
    // The stale bytes must be waiting in the port before the start. If they were still on their
    // way, the test would not exercise the clearing of old input.
    QVERIFY(link.AwaitUnread(stale.size(), 5000));

    QVERIFY(link.StartAcquireData());
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    while (bytes.size() < frames * 36 && timer.elapsed() < 20000)
        bytes += link.ReadSensorData();

    // The frame numbers the link handed on, in order.
    QList<int> numbers;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    // Steps a whole frame after a match and one byte otherwise, so it finds the frames again after
    // stray bytes. The loop header has no increment because the body advances the offset, and a
    // cut frame at the end is ignored.
    for (int at = 0; at + 36 <= bytes.size();) {
        if (b[at] == 0xA5 && b[at + 35] == 0x0D) {
            numbers << int(qFromLittleEndian<float>(b + at + 25));
            at += 36;
        } else {
            ++at;
        }
    }
    // Must come before numbers.first(), which is not allowed on an empty list.
    QVERIFY2(numbers.size() >= frames, qPrintable(QString::number(numbers.size())));
    const int staleSeen = int(std::count_if(numbers.begin(), numbers.end(), [](int n) { return n >= kStale; }));
    QCOMPARE(staleSeen, 0);
    QCOMPARE(numbers.first(), 0);  // counted from the first frame sent
    // Each number must be exactly one above the last, so a lost, repeated or reordered frame fails
    // here.
    for (int i = 1; i < numbers.size(); ++i)
        QVERIFY2(numbers[i] == numbers[i - 1] + 1, qPrintable(QStringLiteral("frame %1 after %2").arg(numbers[i]).arg(numbers[i - 1])));
}

void TestSerialLink::stopTable_data()
{
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<int>("ignoreStops");
    QTest::addColumn<bool>("ignoreBursts");
    // The burst and stop limits are inclusive. A burst is counted as the single byte FF and a stop
    // as the command F8 F8.
    QTest::addColumn<int>("minBursts");
    QTest::addColumn<int>("maxBursts");
    QTest::addColumn<int>("minStops");
    QTest::addColumn<int>("maxStops");
    QTest::addColumn<bool>("stopsInTheEnd");

    QTest::newRow("silent line") << 1 << false << 0 << false << 0 << 0 << 0 << 0 << true;
    QTest::newRow("native stream: bursts") << 0 << true << 0 << false << 1 << 3 << 0 << 0 << true;
    QTest::newRow("base protocol: stop command") << 1 << true << 0 << false << 0 << 0 << 1 << 3 << true;
    // The device ignores three stops and obeys the fourth, so at least four are needed; the upper
    // limit allows two more.
    QTest::newRow("keeps talking for three stops") << 1 << true << 3 << false << 0 << 0 << 4 << 6 << true;
    // The link must use up all 500 bursts before it falls back on the stop command, which then
    // works.
    QTest::newRow("native, deaf to bursts") << 0 << true << 0 << true << 500 << 500 << 1 << 3 << true;
    // An ignoreStops of -1 makes the device ignore every stop, so the link has to give up after
    // 500 instead of trying for ever.
    QTest::newRow("never stops") << 1 << true << -1 << false << 0 << 0 << 500 << 500 << false;
}

void TestSerialLink::stopTable()
{
    QFETCH(int, proto);
    QFETCH(bool, streaming);
    QFETCH(int, ignoreStops);
    QFETCH(bool, ignoreBursts);
    QFETCH(int, minBursts);
    QFETCH(int, maxBursts);
    QFETCH(int, minStops);
    QFETCH(int, maxStops);
    QFETCH(bool, stopsInTheEnd);

    SimulatedSensor sensor(Profile(17, proto));
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    SerialProbe link;
    QVERIFY(link.SensorConnect());
    if (streaming) {
        // The stream is switched on at the device itself, so no start command enters the recorded
        // list and the link has not asked for the data.
        sensor.SetStreaming(true, peer.NowMs());
        // Waits until bytes really flow; a stop sent earlier could meet a silent line and take the
        // path of the first row.
        QTRY_VERIFY(peer.BytesWritten() > 1000);
    }
    SimFaults faults;
    faults.ignoreStops = ignoreStops;
    faults.ignoreBursts = ignoreBursts;
    sensor.SetFaults(faults);

    logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepLog);
    QElapsedTimer timer;
    timer.start();
    // True is expected even in the row where the device never stops. There the failure shows only
    // in the logged "Stop error!!!".
    QVERIFY(link.StopAcquireData());
    // Taken before the polling checks, so that their waiting does not count as part of the stop.
    const qint64 took = timer.elapsed();
    qInstallMessageHandler(previous);

    // The last bytes sent may still be on their way to the device.
    auto within = [&](const QByteArray& command, int low, int high) {
        // The command list is fetched anew on each call, which lets the polling macros see
        // commands that arrive late.
        const int n = Count(CommandsAfterConnect(sensor), command);
        return n >= low && n <= high;
    };
    QTRY_VERIFY2(within(QByteArray(1, char(0xFF)), minBursts, maxBursts),
                 qPrintable(QString::number(Count(CommandsAfterConnect(sensor), QByteArray(1, char(0xFF))))));
    QTRY_VERIFY2(within(Hex("f8f8"), minStops, maxStops),
                 qPrintable(QString::number(Count(CommandsAfterConnect(sensor), Hex("f8f8")))));
    QCOMPARE(sensor.IsStreaming(), !stopsInTheEnd);
    QCOMPARE(logLines.contains(QStringLiteral("Stop error!!!")), !stopsInTheEnd);
    // The limit lies 50 ms under the listening time to leave room for timer tolerance. It also
    // applies to the silent line, where the link must listen before it can know that nothing is
    // coming.
    if (stopsInTheEnd)
        QVERIFY(took >= 700);  // silence is proven by listening for 750 ms
    // The four reads after a stop deliver nothing, whatever the line carries.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(link.ReadSensorData(), QByteArray());
}

namespace {

// A failed QVERIFY or QCOMPARE returns from this helper only and not from the test, so the callers
// make it their last statement.
void ZeroAndMatrixRoundTrip(int channels, bool acquiring, const SimFaults& faults)
{
    SimProfile profile = Profile(17, 1);
    profile.channelCount = channels;
    SimulatedSensor sensor(profile);
    PtyPeer peer(sensor);
    Sensor* model = UseSensor(channels);
    QCOMPARE(model->ChannelCount(), channels);
    UseSerialPort(model, peer.SlavePath());
    auto* link = new SerialPortCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    // Set only after the rig has started, so the faults affect the exchanges and not the
    // identification.
    sensor.SetFaults(faults);
    if (acquiring) {
        link->SetIsAcquireData(true);
        // Waits for more than 50 frames, so that the exchanges below have to interrupt a live
        // stream.
        QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 50; }, 10000));
    }

    // All values are sums of powers of two, which a float holds exactly, so they can be compared
    // without a tolerance. They differ from each other, so swapped channels would show.
    QList<float> zeros{0.5f, -1.25f, 2.0f, -0.0625f, 3.5f, -4.75f, 0.25f, -0.125f};
    zeros = zeros.mid(0, channels);
    link->SetZeroData(new QList<float>(zeros.mid(0, channels - 1)));  // one short: refused
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    // The refusal must be reported before the next SetZeroData, or the good list could replace the
    // short one before the loop had used it.
    QVERIFY(rig.Wait([&] { return rig.ZeroWrites.size() == 1; }, 10000));
    link->SetZeroData(new QList<float>(zeros));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteZeroData));
    QVERIFY(link->AddSensorWorkMode(kTaskReadZeroData));
    // Waiting for the read is enough: it was queued after the write, so the write result is
    // expected to be there by then.
    QVERIFY(rig.Wait([&] { return rig.ZeroReads.size() == 1; }, 20000));
    QCOMPARE(rig.ZeroWrites, (QList<bool>{false, true}));
    QCOMPARE(sensor.ZeroValues(), zeros);
    QCOMPARE(rig.ZeroReads.first(), zeros.mid(0, 6));  // the reply carries six values

    const arma::Mat<float> matrix = TestMatrix();
    link->SetCalculateMatrixData(new arma::Mat<float>(matrix));
    QVERIFY(link->AddSensorWorkMode(kTaskWriteCalculateMatrix));
    QVERIFY(link->AddSensorWorkMode(kTaskReadCalculateMatrix));
    QVERIFY(rig.Wait([&] { return rig.MatrixReads.size() == 1; }, 30000));
    QCOMPARE(rig.MatrixWrites, QList<bool>{true});
    // The device holds the matrix transposed: each of its rows is one matrix column of 12 values,
    // so matrix(11, 2) is found at rows[2][11].
    const QVector<QVector<float>> rows = sensor.MatrixRows();
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 12; ++r)
            QCOMPARE(rows[c][r], matrix(r, c));
    const arma::Mat<float> read = rig.MatrixReads.first();
    QCOMPARE(int(read.n_rows), 12);
    QCOMPARE(int(read.n_cols), 6);  // never a column past the six the matrix holds
    QVERIFY(arma::approx_equal(read, matrix, "absdiff", 1e-6f));
    // Only the rows the matrix holds were asked for.
    for (int i = 0; i < channels; ++i)
        QCOMPARE(sensor.Commands().count(Hex("a7") + QByteArray(1, char(i)) + QByteArray(1, char(i ^ 0xA7))),
                 i < 6 ? 1 : 0);
    if (acquiring) {
        // Streaming again after the exchanges.
        const int before = rig.Data.size();
        // Measured from the count just taken, because the data gathered before the exchanges would
        // already satisfy a fixed limit.
        QVERIFY(rig.Wait([&] { return rig.Data.size() > before + 36 * 50; }, 10000));
        QVERIFY(sensor.IsStreaming());
    }
}

}  // namespace

void TestSerialLink::zeroAndMatrixSixChannels()
{
    ZeroAndMatrixRoundTrip(6, true, SimFaults());
}

void TestSerialLink::zeroAndMatrixEightChannels()
{
    SimFaults split;  // replies cut in pieces, as a USB-serial adapter delivers them
    // A reply must be gathered over several reads: 20 bytes would come as 7, 7 and 6, with 15 ms
    // between the pieces.
    split.replyChunk = 7;
    split.chunkGapMs = 15;
    ZeroAndMatrixRoundTrip(8, false, split);
}

void TestSerialLink::baseProtoChangeConfirmed_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("proto");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("sent");

    // The change toggles the protocol: this row goes from 1 to 0 and the next one from 0 to 1.
    QTest::newRow("rate family: confirmed") << 17 << 1 << false << 0 << 1;
    QTest::newRow("rate family, native: confirmed") << 17 << 0 << false << 1 << 1;
    // The command is sent once, but the device answers with a wrong status, so both ends must stay
    // at the old value 1.
    QTest::newRow("rate family: refused") << 17 << 1 << true << 1 << 1;
    QTest::newRow("short family: nothing to change") << 19 << 0 << false << 0 << 0;
}

void TestSerialLink::baseProtoChangeConfirmed()
{
    QFETCH(int, platform);
    QFETCH(int, proto);
    QFETCH(bool, refuse);
    QFETCH(int, expected);
    QFETCH(int, sent);

    SimulatedSensor sensor(Profile(platform, proto));
    SimFaults faults;
    faults.wrongStatus = refuse;
    sensor.SetFaults(faults);
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    auto* link = new SerialPortCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    link->BaseProto();
    // Asked straight after the request, without a wait in the test, so the call itself has to hold
    // until the change has been confirmed, refused or found unnecessary.
    QCOMPARE(link->GetBaseProtoSync(), expected);
    QVERIFY(!link->IsBaseProtoPending());
    // The device's own value is checked too, so the link cannot pass by merely assuming that the
    // change took place.
    QCOMPARE(sensor.BaseProto(), expected);
    QCOMPARE(sensor.CommandCount(0xFB), sent);
}

void TestSerialLink::firmwareUpgradeIntact()
{
    SimulatedSensor sensor(Profile(17, 1));
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    SerialProbe link;
    QVERIFY(link.SensorConnect());

    ImgHdr_t header;
    // Clears any padding and unset fields as well, since the header is later compared byte by byte
    // with what the device received.
    std::memset(&header, 0, sizeof header);
    header.board_word = 0x00110022;
    // Must match the image of 41 * 16 = 656 bytes, because ReqUpgrade gets a bare pointer and no
    // length.
    header.block_count = 41;
    header.platform_type = 17;
    QByteArray image(41 * 16, '\0');
    // 37 is odd, so any 256 consecutive bytes contain every byte value once, and the 656 bytes
    // contain each at least twice.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 37 + 11) & 0xFF);  // C0, DB and FF bytes included
    SystemConfig* config = SystemConfig::GetInstance();
    config->UpgradeState.store(2);
    QVERIFY(link.ReqUpgrade(&header, image.data()));
    QCOMPARE(sensor.UpgradeHeader(), QByteArray(reinterpret_cast<const char*>(&header), 16));
    QCOMPARE(sensor.UpgradeImage(), image);
    QCOMPARE(config->UpgradeProgress.load(), 41 * 16);
    // One packet for the header, then 656 bytes at 32 each: 20 full packets and a last one with a
    // single block. The odd block count is what brings about that half-filled packet.
    QCOMPARE(sensor.UpgradePackets(), 1 + 21);
}

void TestSerialLink::peerGoneLogsBounded()
{
    SimulatedSensor sensor(Profile(17, 1));
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    SerialProbe link;
    QVERIFY(link.SensorConnect());
    logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(KeepLog);
    peer.Hangup();
    // The worker loop keeps reading a port whose device has gone.
    QElapsedTimer timer;
    timer.start();
    int reads = 0;
    // Reads for a fixed time and not a fixed number of times, so a log line per read would pile up
    // and break the limit below.
    while (timer.elapsed() < 1500) {
        QCOMPARE(link.ReadSensorData(), QByteArray());
        ++reads;
    }
    qInstallMessageHandler(previous);
    // Only messages containing "QSerialPort Error" are counted. At most two may appear over the
    // whole run, however many reads are made.
    const int errors = int(logLines.filter(QStringLiteral("QSerialPort Error")).size());
    QVERIFY2(errors <= 2, qPrintable(logLines.join('\n')));
    // Shows that a read on the dead port returns soon enough to repeat; one that blocked for the
    // whole time would also log little.
    QVERIFY(reads > 5);
    QVERIFY(link.SensorDisconnect());
}

void TestSerialLink::deviceGoneEndsTheLoop_data()
{
    QTest::addColumn<bool>("acquiring");
    QTest::newRow("while reading") << true;
    // Without a stream no failing data read can reveal the loss, so the loop has to notice it
    // while it has nothing to do.
    QTest::newRow("while idle") << false;
}

void TestSerialLink::deviceGoneEndsTheLoop()
{
    QFETCH(bool, acquiring);
    SimulatedSensor sensor(Profile(17, 1));
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    auto* link = new SerialPortCommunicate();
    LoopRig rig(link);
    QVERIFY(rig.Start());
    if (acquiring) {
        link->SetIsAcquireData(true);
        QVERIFY(rig.Wait([&] { return rig.Data.size() > 36 * 20; }, 10000));
    }
    peer.Hangup();  // the device is unplugged
    QVERIFY(rig.Wait([&] { return rig.Finished; }, 10000));
    // The list must hold exactly this one message, so a loss reported twice fails as well.
    QCOMPARE(rig.Lost, QStringList{QStringLiteral("serial device %1 went away").arg(peer.SlavePath())});
    // The link is still used after its loop has finished, so it must not be destroyed at that
    // point.
    QVERIFY(!link->IsRunning());
}

void TestSerialLink::unansweredReadHoldsTheLinkNoLonger()
{
    SimulatedSensor sensor(Profile(17, 1));
    PtyPeer peer(sensor);
    UseSerialPort(UseSensor(6), peer.SlavePath());
    // The rig gets the link directly because this test needs no pointer of its own; the checks
    // work through the rig and the device.
    LoopRig rig(new SerialPortCommunicate());
    QVERIFY(rig.Start());
    UnansweredReadHoldsTheLinkNoLonger(rig, sensor, "serial");
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSerialLink)
#include "tst_serial_link.moc"
